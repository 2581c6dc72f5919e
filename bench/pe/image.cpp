// Queries on a parsed Image, and loading a file from disk.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pe/pe.h"
#include "pe/util.h"
#include "platform/files.h"

namespace pe {

using detail::hex;

// A section counts as executable when it has either the execute flag or the code flag.
bool Section::executable() const { return (characteristics & (kSectionExecute | kSectionCode)) != 0; }
bool Section::writable() const { return (characteristics & kSectionWrite) != 0; }
uint32_t Section::extent() const { return virtualSize != 0 ? virtualSize : rawSize; }
// The part of the section actually present in the file: with raw size 0x200, a virtual size of
// 0x150 gives 0x150 and a virtual size of 0x400 gives 0x200. layout() leaves the rest zero.
uint32_t Section::fileBacked() const { return std::min(rawSize, extent()); }

// Numeric names are shown as "#N", so an id of 16 prints "#16".
std::string ResName::str() const { return isId ? "#" + std::to_string(id) : name; }

// Ids compare by value and names compare with ASCII case ignored; an id never matches a name.
bool ResName::matches(const ResName& other) const {
  if (isId != other.isId) return false;
  if (isId) return id == other.id;
  return std::ranges::equal(name, other.name, [](char a, char b) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    return up(a) == up(b);
  });
}

bool Image::isDll() const { return (characteristics & kFileDll) != 0; }

bool Image::hasTls() const {
  return directories[kTlsDirectory].rva != 0 || directories[kTlsDirectory].size != 0;
}

// Returns the first section whose range from virtualAddress to virtualAddress + extent() holds
// rva. The test subtracts instead of adding, so the sum cannot wrap past 32 bits.
const Section* Image::sectionAt(uint32_t rva) const {
  for (const Section& s : sections)
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.extent()) return &s;
  return nullptr;
}

// Returns the file bytes from rva to the end of its section's file data, clipped to the file's
// size. An rva in no section but below sizeOfHeaders maps to the same file offset. Example: a
// section at 0x1000 with raw offset 0x400 and 0x200 file-backed bytes, asked for 0x1080, gives
// file bytes 0x480 up to 0x600.
std::span<const uint8_t> detail::backedFrom(const Image& img, uint32_t rva) {
  std::span<const uint8_t> file(img.file);
  if (const Section* s = img.sectionAt(rva)) {
    uint64_t off = rva - s->virtualAddress;
    uint64_t start = uint64_t{s->rawOffset} + off;
    uint64_t end = std::min<uint64_t>(uint64_t{s->rawOffset} + s->fileBacked(), file.size());
    // An rva in the zero-filled tail beyond the file data, or a raw offset past the file's end,
    // gives an empty span.
    if (off >= s->fileBacked() || start >= end) return {};
    return file.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start));
  }
  uint64_t headers = std::min<uint64_t>(img.sizeOfHeaders, file.size());
  if (rva < headers) return file.subspan(rva, static_cast<size_t>(headers - rva));
  return {};
}

// Throws Error when fewer than `size` bytes are backed, naming the section or saying it is in
// none. A size of 0 returns an empty span without a throw.
std::span<const uint8_t> Image::rvaBytes(uint32_t rva, uint32_t size) const {
  std::span<const uint8_t> tail = detail::backedFrom(*this, rva);
  if (tail.size() < size) {
    std::string where;
    if (const Section* s = sectionAt(rva))
      where = " (section " + s->name + " has " + hex(s->fileBacked()) + " bytes of file data)";
    else if (rva >= sizeOfHeaders)
      where = " (in no section)";
    throw Error("RVA range " + hex(rva) + "+" + hex(size) + " is not backed by the file" + where);
  }
  return tail.first(size);
}

// Up to maxLen + 1 bytes are searched, so a string of exactly maxLen characters followed by its
// NUL is accepted.
std::string detail::cstringAt(const Image& img, uint32_t rva, size_t maxLen, const std::string& what) {
  std::span<const uint8_t> tail = backedFrom(img, rva);
  if (tail.empty()) throw Error(what + " at RVA " + hex(rva) + " is not backed by the file");
  size_t limit = std::min(tail.size(), maxLen + 1);
  auto nul = std::find(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(limit), 0);
  if (nul == tail.begin() + static_cast<std::ptrdiff_t>(limit))
    throw Error(what + " at RVA " + hex(rva) + " is not terminated within " +
                std::to_string(std::min(tail.size(), maxLen)) + " bytes");
  return std::string(tail.begin(), nul);
}

// Builds the image as it lies in memory: a zero-filled buffer of sizeOfImage bytes, the headers
// copied to its start, and each section's file data copied to its virtual address.
std::vector<uint8_t> Image::layout() const {
  if (sizeOfImage > kMaxImageSize)
    throw Error("image size " + hex(sizeOfImage) + " exceeds the limit " + hex(kMaxImageSize));
  std::vector<uint8_t> out(sizeOfImage, 0);
  size_t headers = std::min<size_t>({sizeOfHeaders, file.size(), out.size()});
  std::copy_n(file.begin(), headers, out.begin());
  for (const Section& s : sections) {
    uint64_t n = s.fileBacked();
    if (n == 0) continue;  // no file data: its file offset may point anywhere, nothing is read there
    if (uint64_t{s.rawOffset} + n > file.size() || uint64_t{s.virtualAddress} + n > out.size())
      throw Error("section " + s.name + " does not fit the image or the file");
    std::copy_n(file.begin() + s.rawOffset, n, out.begin() + s.virtualAddress);
  }
  return out;
}

// Exports with no name are passed over, so an empty `name` never matches.
const Export* Image::findExport(std::string_view name) const {
  for (const Export& e : exports)
    if (!e.name.empty() && e.name == name) return &e;
  return nullptr;
}

const Resource* Image::findResource(const ResName& type, const ResName& name) const {
  for (const Resource& r : resources)
    if (r.type.matches(type) && r.name.matches(name)) return &r;
  return nullptr;
}

std::span<const uint8_t> Image::resourceData(const Resource& r) const {
  return detail::withContext("resource " + r.type.str() + "/" + r.name.str(),
                             [&] { return rvaBytes(r.dataRva, r.size); });
}

// Tries the name as given, then with a leading underscore added, then with one taken away. A
// symbol whose section number is below 1 or past the section table is never returned.
std::optional<uint32_t> Image::symbolRva(std::string_view name) const {
  auto lookup = [this](std::string_view n) -> std::optional<uint32_t> {
    for (const Symbol& s : symbols) {
      if (s.name != n || s.section < 1 || static_cast<size_t>(s.section) > sections.size()) continue;
      return sections[static_cast<size_t>(s.section) - 1].virtualAddress + s.value;
    }
    return std::nullopt;
  };
  if (auto r = lookup(name)) return r;
  if (auto r = lookup("_" + std::string(name))) return r;
  if (!name.empty() && name.front() == '_') return lookup(name.substr(1));
  return std::nullopt;
}

Image load(const std::string& path) {
  // Opening never waits (a FIFO has no writer to wait for); the file type is checked once open.
  platform::File file;
  // The file is opened before its type is tested, so a directory or a special file is refused from
  // its status rather than at open time.
  if (const int e = platform::OpenRead(path, true, file)) throw Error("cannot open " + path + ": " + platform::ErrorText(e));
  platform::Status st;
  if (const int e = file.status(st)) throw Error("cannot read " + path + ": " + platform::ErrorText(e));
  if (st.folder) throw Error("cannot read " + path + ": is a directory");
  if (!st.regular) throw Error("cannot read " + path + ": not a regular file");
  if (static_cast<uint64_t>(st.size) > kMaxFileSize)
    throw Error("cannot read " + path + ": file size " + hex(static_cast<uint64_t>(st.size)) +
                " exceeds the limit " + hex(kMaxFileSize));
  // The buffer is sized from the status. The loop reads in as many calls as the platform needs,
  // each at the offset reached so far.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.size));
  size_t done = 0;
  while (done < bytes.size()) {
    size_t n = 0;
    if (const int e = file.readAt(bytes.data() + done, bytes.size() - done, static_cast<int64_t>(done), n))
      throw Error("cannot read " + path + ": " + platform::ErrorText(e));
    if (n == 0) break;  // the file shrank under us; parse what we have
    done += n;
  }
  // Trims the buffer to the bytes actually read, so a file that shrank during the read is parsed
  // at its shorter length.
  bytes.resize(done);
  return detail::withContext(path, [&] { return parse(std::move(bytes)); });
}

}  // namespace pe
