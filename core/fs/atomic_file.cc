#include "core/fs/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace quorel::fs {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// The temporary files alive in this process, for the signal handler. A slot is free (0), being
// filled (1), live (2), or taken by the handler (3, for good: the process is about to end). The
// handler reads only slots it has moved from live to taken, so a slot is never read while it is
// being filled, and never reused once the handler holds it.
struct Slot {
  std::atomic<int> state{0};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
std::array<Slot, AtomicFile::signalSlots> slots;

constexpr int kFree = 0, kFilling = 1, kLive = 2, kTaken = 3;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: atomics, unlinkat and raise only.
extern "C" void removeTemporariesAndReraise(int signal) {
  const int savedErrno = errno;
  for (Slot& slot : slots) {
    int live = kLive;
    if (slot.state.compare_exchange_strong(live, kTaken)) ::unlinkat(slot.folder, slot.name, 0);
  }
  errno = savedErrno;
  // SA_RESETHAND has restored the default action; the signal stays blocked until this handler
  // returns, and then ends the process as it would have without us.
  ::raise(signal);
}

// Installs the handler for each signal whose action is still the default. Cheap enough to run on
// every creation, which also covers programs that reset an action after the first file.
void installHandlers() {
  for (int signal : kSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndReraise;
    ::sigemptyset(&action.sa_mask);
    for (int other : kSignals) ::sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

int registerTemporary(int folder, const std::string& name) {
  if (name.size() > NAME_MAX) return -1;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    int free = kFree;
    if (!slots[i].state.compare_exchange_strong(free, kFilling)) continue;
    slots[i].folder = folder;
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    slots[i].state.store(kLive);
    return static_cast<int>(i);
  }
  return -1;
}

void unregisterTemporary(int slot) {
  if (slot < 0) return;
  int live = kLive;
  slots[static_cast<std::size_t>(slot)].state.compare_exchange_strong(live, kFree);
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kSuffixLength = 6;

// "." + the target's name (cut so that the whole fits a file name) + ".tmp-".
std::string temporaryPrefix(const std::string& targetName) {
  constexpr std::size_t room = NAME_MAX - 1 - kTemporaryMark.size() - kSuffixLength;
  return "." + targetName.substr(0, room) + std::string(kTemporaryMark);
}

bool isSuffixCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isTemporaryOf(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!isSuffixCharacter(c)) return false;
  return true;
}

// Removes the temporary files of this target that no running writer can own any more.
void removeStale(int folder, std::string_view prefix) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    if (!isTemporaryOf(entry->d_name, prefix)) continue;
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != user) continue;
    if (st.st_mtim.tv_sec > now.tv_sec - AtomicFile::staleAge.count()) continue;
    ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

std::string randomSuffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(kSuffixLength, 'a');
  for (char& c : suffix) c = alphabet[::arc4random_uniform(sizeof alphabet - 1)];
  return suffix;
}

}  // namespace

std::expected<AtomicFile, std::error_code> AtomicFile::create(const std::filesystem::path& target,
                                                             std::optional<mode_t> mode) {
  const std::string targetName = target.filename().string();
  if (targetName.empty() || targetName == "." || targetName == "..") {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  AtomicFile file;
  file.target_ = target;
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  file.folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.folder_ < 0) return std::unexpected(lastError());

  // An explicit mode, else that of the regular file being replaced: set exactly, whatever the
  // umask. Otherwise the umask applies as to any new file.
  std::optional<mode_t> exact;
  if (mode) {
    exact = *mode & 07777;
  } else if (struct stat st {}; ::fstatat(file.folder_, targetName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISREG(st.st_mode)) {
    exact = st.st_mode & 0777;  // not set-user-ID and the like: new content does not inherit them
  }

  const std::string prefix = temporaryPrefix(targetName);
  removeStale(file.folder_, prefix);
  installHandlers();
  for (int attempt = 0; attempt < 100 && file.fd_ < 0; ++attempt) {
    std::string name = prefix + randomSuffix();
    // Registered before it exists, so that no signal can come between creation and registration.
    const int slot = registerTemporary(file.folder_, name);
    const int fd = ::openat(file.folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exact.value_or(0666));
    if (fd < 0) {
      const std::error_code error = lastError();
      unregisterTemporary(slot);
      if (error == std::errc::file_exists) continue;
      return std::unexpected(error);
    }
    file.fd_ = fd;
    file.slot_ = slot;
    file.name_ = std::move(name);
  }
  if (file.fd_ < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));
  if (exact && ::fchmod(file.fd_, *exact) != 0) return std::unexpected(lastError());
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      folder_(std::exchange(other.folder_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)) {
  other.name_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    name_ = std::exchange(other.name_, {});
    folder_ = std::exchange(other.folder_, -1);
    fd_ = std::exchange(other.fd_, -1);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

std::filesystem::path AtomicFile::temporaryPath() const {
  if (name_.empty()) return {};
  return (target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".")) / name_;
}

std::expected<void, std::error_code> AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lastError());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> AtomicFile::commit() {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  const auto fail = [this](std::error_code error) {
    discard();
    return std::unexpected(error);
  };
  if (::fsync(fd_) != 0) return fail(lastError());
  if (::close(std::exchange(fd_, -1)) != 0) return fail(lastError());
  if (::renameat(folder_, name_.c_str(), folder_, target_.filename().c_str()) != 0) return fail(lastError());
  name_.clear();  // now the target's: nothing left to remove
  std::error_code folderError;
  if (::fsync(folder_) != 0 && errno != EINVAL) folderError = lastError();
  release();
  if (folderError) return std::unexpected(folderError);
  return {};
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  name_.clear();
  release();
}

void AtomicFile::release() noexcept {
  unregisterTemporary(std::exchange(slot_, -1));
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

}  // namespace quorel::fs
