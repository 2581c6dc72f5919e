// zipwrite: a ZIP archive of a folder, the same bytes every time.
//
//   zipwrite OUT.zip FOLDER --date YYYY-MM-DD
//
// Every regular file under FOLDER is stored under its path relative to FOLDER ('/' between
// parts), in byte order of those paths, deflated when that is smaller. Each entry carries the
// given date at 00:00 and nothing of the machine that wrote it: no owner, no permissions, no
// extra fields, no time zone. The archive is written next to OUT.zip and renamed over it.
// Any failure: one line on stderr, exit status 1 (2 for usage).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/user_file.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxFile = 256u << 20;   // far above anything a gauge package holds
constexpr size_t kMaxEntries = 4096;

struct Entry {
  std::string name;
  uint32_t crc = 0, size = 0, packedSize = 0, offset = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated
};

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Raw deflate (no zlib wrapper), best compression; empty when it does not come out smaller.
std::string deflateRaw(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out.size() < data.size() ? out : std::string();
}

// MS-DOS date and time words for YYYY-MM-DD at midnight.
std::pair<uint16_t, uint16_t> dosDate(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || y < 1980 || y > 2107 ||
      m < 1 || m > 12 || d < 1 || d > 31)
    throw std::invalid_argument("--date \"" + text + "\" is not YYYY-MM-DD between 1980 and 2107");
  return {static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d), 0};
}

void run(const fs::path& out, const fs::path& folder, const std::string& date) {
  const auto [dosDay, dosTime] = dosDate(date);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw std::runtime_error(folder.string() + ": not a folder");

  std::vector<std::pair<std::string, fs::path>> files;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) continue;
    if (!it->is_regular_file()) throw std::runtime_error(it->path().string() + ": not a regular file");
    std::string name = it->path().lexically_relative(folder).generic_string();
    if (name.size() > 0xFFFF) throw std::runtime_error(it->path().string() + ": name too long");
    files.emplace_back(std::move(name), it->path());
  }
  if (ec) throw std::runtime_error(folder.string() + ": " + ec.message());
  if (files.size() > kMaxEntries) throw std::runtime_error(folder.string() + ": more than " + std::to_string(kMaxEntries) + " files");
  std::sort(files.begin(), files.end());

  std::string zip;
  std::vector<Entry> entries;
  for (const auto& [name, path] : files) {
    const std::string data = files::ReadAll(path.string(), kMaxFile);
    Entry e;
    e.name = name;
    e.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    e.size = static_cast<uint32_t>(data.size());
    const std::string packed = deflateRaw(data);
    e.method = packed.empty() ? 0 : 8;
    e.packedSize = static_cast<uint32_t>(packed.empty() ? data.size() : packed.size());
    e.offset = static_cast<uint32_t>(zip.size());
    put32(zip, 0x04034b50);
    put16(zip, 20);  // version needed: 2.0
    put16(zip, 0);   // flags
    put16(zip, e.method);
    put16(zip, dosTime);
    put16(zip, dosDay);
    put32(zip, e.crc);
    put32(zip, e.packedSize);
    put32(zip, e.size);
    put16(zip, static_cast<uint32_t>(name.size()));
    put16(zip, 0);  // no extra field
    zip += name;
    zip += packed.empty() ? data : packed;
    if (zip.size() > 0xF0000000u) throw std::runtime_error("archive too large");
    entries.push_back(std::move(e));
  }
  const uint32_t directory = static_cast<uint32_t>(zip.size());
  for (const Entry& e : entries) {
    put32(zip, 0x02014b50);
    put16(zip, 20);  // made by: MS-DOS, 2.0
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, e.method);
    put16(zip, dosTime);
    put16(zip, dosDay);
    put32(zip, e.crc);
    put32(zip, e.packedSize);
    put32(zip, e.size);
    put16(zip, static_cast<uint32_t>(e.name.size()));
    put16(zip, 0);  // extra
    put16(zip, 0);  // comment
    put16(zip, 0);  // disk
    put16(zip, 0);  // internal attributes
    put32(zip, 0);  // external attributes
    put32(zip, e.offset);
    zip += e.name;
  }
  const uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directory;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<uint32_t>(entries.size()));
  put16(zip, static_cast<uint32_t>(entries.size()));
  put32(zip, directorySize);
  put32(zip, directory);
  put16(zip, 0);  // comment

  const fs::path temporary = out.string() + ".part";
  {
    std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(zip.data(), static_cast<std::streamsize>(zip.size())) || !f.flush())
      throw std::runtime_error(temporary.string() + ": cannot write");
  }
  fs::rename(temporary, out, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw std::runtime_error(out.string() + ": cannot replace: " + ec.message());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 4 || args[2] != "--date") {
    std::fputs("usage: zipwrite OUT.zip FOLDER --date YYYY-MM-DD\n", stderr);
    return 2;
  }
  try {
    run(args[0], args[1], args[3]);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "zipwrite: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zipwrite: %s\n", e.what());
    return 1;
  }
  return 0;
}
