// Worklist database files that SQLite cannot read as a worklist, each made small from a sound one
// of the same rows: a file cut, zeroed or of random bytes, another program's database, a -wal of
// another database, a zeroed page inside the table, a table without a column, a garbage -shm, a
// read-only mount and a -wal that may not be written (the last two need a mount: `Damage` is false
// where the test may not mount).
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/PeerProcesses.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/SqliteStatement.h"

namespace damaged {

// A sound worklist of `rows` rows in today's form (its indexes, write-ahead-log mode, nothing left in
// its -wal), at `path`: patient "DOE^JANE^<n>", id "P<n>" in four digits, accession "A<n>".
inline bool MakeSoundWorklist(const std::string& path, int rows) {
  if (!CreateWorklistDatabaseFile(path) || !PrepareWorklistDatabase(path)) return false;
  int exitCode = -1;
  RunCommand(
      "sqlite3 '" + path + "' \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(rows) +
          ") INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, MODALITY, START_DATE, "
          "STUDY_DESCRIPTION) SELECT printf('P%04d', i), 'DOE^JANE^' || i, 'A' || i, 'CT', '20261224', "
          "'CT HEAD ' || i FROM n\" 2>&1",
      &exitCode);
  return exitCode == 0;
}

inline std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string RandomBytes(std::size_t size) {
  std::mt19937 random(4711);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

inline void ZeroPage(const std::string& path, std::int64_t page) {
  std::string bytes = Bytes(path);
  bytes.replace(static_cast<std::size_t>((page - 1) * 4096), 4096, std::string(4096, '\0'));
  WriteBytes(path, bytes);
}

// The -wal a connection to another database leaves with a write the file has not taken in, copied
// to `wal`. Made in a child process that ends without closing, as a killed program leaves it.
inline bool CopyForeignWal(const std::string& other, const std::string& wal) {
  int exitCode = -1;
  RunCommand("sqlite3 '" + other +
                 "' 'PRAGMA journal_mode = WAL; CREATE TABLE SETTINGS (NAME TEXT, VALUE TEXT)' 2>&1",
             &exitCode);
  if (exitCode != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    SqliteConnection db(other);
    if (sqlite3_exec(db.Handle(),
                     "PRAGMA wal_autocheckpoint = 0; INSERT INTO SETTINGS VALUES ('colour', 'blue')", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
      _exit(1);
    std::error_code error;
    std::filesystem::copy_file(other + "-wal", wal, std::filesystem::copy_options::overwrite_existing, error);
    _exit(error ? 2 : 0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A read-only bind mount of `source` at `target`; false where the test may not mount.
inline bool MountReadOnly(const std::string& source, const std::string& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  if (::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
  ::umount2(target.c_str(), MNT_DETACH);
  return false;
}

// The worklist at `path` damaged as the case says, from the sound file `sound`; `folder` is the test's
// own, for what a case needs beside the file. False when the damage cannot be made here.
using Damage = bool (*)(const std::string& path, const std::string& sound, const std::string& folder);

inline bool CopySound(const std::string& path, const std::string& sound) {
  std::error_code error;
  std::filesystem::copy_file(sound, path, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

inline bool EmptyFile(const std::string& path, const std::string&, const std::string&) {
  WriteBytes(path, "");
  return true;
}
inline bool CutMidPage(const std::string& path, const std::string& sound, const std::string&) {
  const std::string bytes = Bytes(sound);
  WriteBytes(path, bytes.substr(0, bytes.size() / 2 + 1000));
  return true;
}
inline bool CutToOnePage(const std::string& path, const std::string& sound, const std::string&) {
  WriteBytes(path, Bytes(sound).substr(0, 4096));
  return true;
}
inline bool FirstPageZeroed(const std::string& path, const std::string& sound, const std::string&) {
  if (!CopySound(path, sound)) return false;
  ZeroPage(path, 1);
  return true;
}
inline bool RandomFile(const std::string& path, const std::string& sound, const std::string&) {
  WriteBytes(path, RandomBytes(Bytes(sound).size()));
  return true;
}
inline bool AnotherProgramsDatabase(const std::string& path, const std::string&, const std::string&) {
  int exitCode = -1;
  RunCommand("sqlite3 '" + path +
                 "' \"CREATE TABLE SETTINGS (NAME TEXT, VALUE TEXT); INSERT INTO SETTINGS VALUES ('colour', "
                 "'blue')\" 2>&1",
             &exitCode);
  return exitCode == 0;
}
inline bool ForeignWal(const std::string& path, const std::string& sound, const std::string& folder) {
  return CopySound(path, sound) && CopyForeignWal(folder + "/other.db", path + "-wal");
}
// The table's last leaf: a search reads the rows before it, and an order's row would go into it.
inline bool ZeroedPageInTheTable(const std::string& path, const std::string& sound, const std::string&) {
  if (!CopySound(path, sound)) return false;
  const std::string page =
      RunCommand("sqlite3 '" + sound +
                 "' \"SELECT max(pageno) FROM dbstat WHERE name = 'WORKLIST' AND pagetype = 'leaf'\"");
  if (std::atoll(page.c_str()) < 2) return false;
  ZeroPage(path, std::atoll(page.c_str()));
  return true;
}
// A column no upgrade statement adds, so that no start brings it back.
inline bool TableWithoutAColumn(const std::string& path, const std::string& sound, const std::string&) {
  int exitCode = -1;
  RunCommand("cp '" + sound + "' '" + path + "' && sqlite3 '" + path +
                 "' 'ALTER TABLE WORKLIST DROP COLUMN ALLERGIES' 2>&1",
             &exitCode);
  return exitCode == 0;
}
inline bool GarbageShm(const std::string& path, const std::string& sound, const std::string&) {
  if (!CopySound(path, sound)) return false;
  WriteBytes(path + "-shm", RandomBytes(32768));
  return true;
}
// The file's folder mounted read-only: `path` lies in a folder of its own, the mount point.
inline bool ReadOnlyMount(const std::string& path, const std::string& sound, const std::string& folder) {
  const std::string source = folder + "/read-only source";
  std::filesystem::create_directories(source);
  return CopySound(source + "/" + std::filesystem::path(path).filename().string(), sound) &&
         MountReadOnly(source, std::filesystem::path(path).parent_path().string());
}
// A -wal with rows the file has not taken in, which the service's account may not write.
inline bool WalNotWritable(const std::string& path, const std::string& sound, const std::string&) {
  if (!CopySound(path, sound)) return false;
  const pid_t child = fork();
  if (child == 0) {
    SqliteConnection db(path);
    const int result =
        sqlite3_exec(db.Handle(),
                     "PRAGMA wal_autocheckpoint = 0; INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME) "
                     "VALUES ('P9999', 'IN^THE^WAL')",
                     nullptr, nullptr, nullptr);
    _exit(result == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return MountReadOnly(path + "-wal", path + "-wal");
}

// Undoes the mounts a damage made under `folder`, as a site that mends its share.
inline void Unmount(const std::string& path) {
  ::umount2((path + "-wal").c_str(), MNT_DETACH);
  ::umount2(std::filesystem::path(path).parent_path().c_str(), MNT_DETACH);
}

}  // namespace damaged
