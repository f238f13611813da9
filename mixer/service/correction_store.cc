#include "mixer/service/correction_store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "core/fs/file.h"
#include "core/json/json.h"
#include "core/text/text.h"
#include "mixer/control/configure.h"
#include "mixer/service/files.h"

namespace quorel {

namespace {

constexpr std::size_t slugBytes = 40;
constexpr std::string_view extension = ".json";

// The key a name is stored under: the same for the same name in any case.
std::string folded(std::string_view name) { return text::canonical(text::lowercased(name)); }

std::string leftAsItIs(const std::filesystem::path& file, const std::string& why) {
  return text::forLog(file.string(), 400) + ": " + why + "; skipped (the file is left as it is)";
}

}  // namespace

std::string CorrectionStore::fileName(std::string_view name) {
  const std::string key = folded(name);
  std::string slug;
  for (char c : key) {
    if (slug.size() == slugBytes) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '_') {
      slug += '_';
    }
  }
  while (!slug.empty() && slug.back() == '_') slug.pop_back();
  if (slug.empty()) slug = "correction";
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char hex[20];
  std::snprintf(hex, sizeof hex, "-%016llx", static_cast<unsigned long long>(hash));
  return slug + hex + std::string(extension);
}

CorrectionStore CorrectionStore::load(std::filesystem::path folder, const Log& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  CorrectionStore store(std::move(folder));
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(store.folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') || !name.ends_with(extension)) continue;
    files.push_back(it->path());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    say("cannot read the imported corrections in " + text::forLog(store.folder_.string(), 400) + ": " + ec.message() +
        "; none is used");
    return store;
  }
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    auto skip = [&](const std::string& why) {
      store.unusable_.insert(file);
      say(leftAsItIs(file, why));
    };
    if (store.entries_.size() >= Configure::CorrectionChange::maxImported) {
      skip("more than " + std::to_string(Configure::CorrectionChange::maxImported) + " corrections are stored");
      continue;
    }
    auto bytes = fs::readRegularFile(file, maxFileBytes);
    if (!bytes) {
      skip("cannot be read (" +
           (bytes.error() == fs::FileError::tooLarge ? "larger than " + std::to_string(maxFileBytes / 1024) + " KiB"
                                                     : bytes.error().message()) +
           ")");
      continue;
    }
    auto correction = HeadphoneCorrection::decode(*bytes);
    if (!correction) {
      skip("not a stored correction (" + correction.error().message() + ")");
      continue;
    }
    if (auto bad = Configure::badCorrectionName(correction->name)) {
      skip("its name \"" + text::forLog(correction->name) + "\" cannot be used: " + *bad);
      continue;
    }
    const auto same = std::find_if(store.entries_.begin(), store.entries_.end(), [&](const Entry& e) {
      return folded(e.correction.name) == folded(correction->name);
    });
    if (same != store.entries_.end()) {
      skip("another file (" + same->file.filename().string() + ") holds a correction named \"" +
           text::forLog(same->correction.name) + "\" already");
      continue;
    }
    store.entries_.push_back({std::move(*correction), file});
  }
  store.sort();
  return store;
}

void CorrectionStore::sort() {
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return folded(a.correction.name) < folded(b.correction.name);
  });
  list_.clear();
  for (const Entry& e : entries_) list_.push_back(e.correction);
}

CorrectionStore::Result CorrectionStore::store(const HeadphoneCorrection& correction) {
  const auto index = Configure::findImported(list_, correction.name);
  std::filesystem::path file = index ? entries_[*index].file : folder_ / fileName(correction.name);
  if (!index) {
    std::error_code ec;
    const bool taken = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.file == file; });
    if (taken || unusable_.contains(file) || std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
      return std::unexpected(text::forLog(file.string(), 400) +
                             " is there already and is not this correction's; move it away, or choose another name");
    }
  }
  std::string failure;
  if (!writePrivateFile(file, correction.encode(true) + "\n", [&](std::string_view line) { failure = line; })) {
    return std::unexpected(failure);
  }
  if (index) {
    entries_[*index].correction = correction;
  } else {
    entries_.push_back({correction, std::move(file)});
  }
  sort();
  return list_;
}

CorrectionStore::Result CorrectionStore::remove(std::string_view name) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.correction.name == name; });
  if (it == entries_.end()) return std::unexpected("no imported correction is named \"" + std::string(name) + "\"");
  std::error_code ec;
  if (!std::filesystem::remove(it->file, ec) && ec) {
    return std::unexpected("cannot remove " + text::forLog(it->file.string(), 400) + ": " + ec.message());
  }
  entries_.erase(it);
  sort();
  return list_;
}

}  // namespace quorel
