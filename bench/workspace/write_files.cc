// COUNT approved writes of a 64 KiB file in ROOT, each with its safety backup in
// BACKUPS (all but the first of the first run); the contents alternate so every
// write replaces the file.
//   write_files ROOT BACKUPS COUNT          through workspace_write
//   write_files ROOT BACKUPS COUNT floor    the floor: the same read, backup and
//       replacement with plain system calls in one process, the same four fsyncs
//       (the backup, its folder, the file, its folder), folders opened once, and
//       the two SHA-256 digests any approved write needs: of the bytes read, to hold
//       against the reviewed hash, and of the new bytes, for the answer
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "workspace/file_review.h"
#include "workspace/path_rules.h"
#include "workspace/workspace_write.h"

namespace {

bool write_all(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

int floor_writes(const char* root, const char* backups, int count,
                 const std::string (&contents)[2]) {
  int root_fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int backup_fd = ::open(backups, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0 || backup_fd < 0) return 1;
  std::string bytes(65537, '\0');
  std::string hash;
  for (int i = 0; i < count; ++i) {
    int file = ::openat(root_fd, "bench.txt", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return 1;
    ssize_t n = ::read(file, bytes.data(), bytes.size());
    if (n < 0) return 1;
    // The program's side reviews the first file too, before its first write.
    std::string read_hash = mv::sha256_hex(std::string_view(bytes.data(), n));
    if (i > 0 && read_hash != hash) return 1;
    // A new name each time, as the program's backups have.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::string name = "floor-" + std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec) + ".bak";
    int backup = ::openat(backup_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (backup < 0 || ::write(backup, bytes.data(), n) != n || ::fsync(backup) != 0) return 1;
    ::close(backup);
    if (::fsync(backup_fd) != 0) return 1;
    if (::lseek(file, 0, SEEK_SET) != 0 || ::ftruncate(file, 0) != 0) return 1;
    if (!write_all(file, contents[i % 2]) || ::fsync(file) != 0) return 1;
    if (::fsync(root_fd) != 0) return 1;
    ::close(file);
    hash = mv::sha256_hex(contents[i % 2]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "floor") == 0)) {
    std::fprintf(stderr, "usage: %s ROOT BACKUPS COUNT [floor]\n", argv[0]);
    return 2;
  }
  const std::string contents[2] = {std::string(65536, 'a'), std::string(65536, 'b')};
  int count = std::atoi(argv[3]);
  if (argc == 5) return floor_writes(argv[1], argv[2], count, contents);
  auto root = mv::canonical_folder_path(argv[1]);
  if (!root) return 2;
  // A file left by an earlier run is replaced like any other.
  mv::Result<mv::FileReview> before = mv::inspect_workspace_file(*root, "bench.txt");
  if (!before.ok()) return 1;
  std::string hash = before->hash;
  for (int i = 0; i < count; ++i) {
    const std::string& next = contents[i % 2];
    mv::Json args{{"path", "bench.txt"}, {"content", next}, {"expectedHash", hash}};
    mv::Result<mv::Json> result = mv::workspace_write(*root, argv[2], args);
    if (!result.ok()) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    // The write answers the new hash: hashing again here would be counted as its own.
    hash = (*result)["hash"].get<std::string>();
  }
  return 0;
}
