// The page's unsaved edits of a panel.cfg, kept when the bench stops so that the next `serve`
// of the same panel offers them back.
//
// They are kept in the user's state folder, never beside panel.cfg: `$XDG_STATE_HOME/gaugebench/
// unsaved/` (`~/.local/state/gaugebench/unsaved/` when XDG_STATE_HOME is unset or not absolute),
// one file per panel.cfg, named by a hash of its absolute path and its name
// (`3f2a...-panel.cfg.edits`), written through files/user_file.h. The file holds the panel's path,
// panel.cfg as the edits started from it, and the edited bytes. Read back, it is input like any
// other: bounded in size, read whole or refused, and taken only for the panel it names.
#pragma once

#include <optional>
#include <string>

namespace serve {

struct KeptEdits {
  std::string panel;  // the absolute path of the panel.cfg
  std::string base;   // panel.cfg as the edits started from it
  std::string edits;  // the edited bytes
};

// Where the edits of the panel.cfg at `cfgPath` are kept; nullopt when there is no state folder
// (no XDG_STATE_HOME and no HOME).
std::optional<std::string> KeptEditsPath(const std::string& cfgPath);

// Keeps the edits of the panel.cfg at `cfgPath` at `path` (the folders made as needed), replacing
// what was kept before. Throws std::runtime_error naming the path and the reason.
void KeepEdits(const std::string& path, const std::string& cfgPath, const std::string& base, const std::string& edits);

// The edits kept at `path` for the panel at `cfgPath`: nullopt when none are kept. Throws
// std::runtime_error naming the path when the file cannot be read, is not such a file, or keeps
// another panel's edits.
std::optional<KeptEdits> ReadKeptEdits(const std::string& path, const std::string& cfgPath);

// Removes what is kept at `path`, if anything.
void ForgetKeptEdits(const std::string& path);

}  // namespace serve
