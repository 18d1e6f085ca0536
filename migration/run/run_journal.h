// The record of an unfinished run, kept in the target installation, and the
// undo it makes possible: a run migrates the whole site or leaves the target
// as it found it.
//
// What a run changes in the target is small and known: the four system tables
// it writes ("Kblg", "Users", "UserRights", "ref_Users", each with every file
// of its family in dbs\) and the company directories it creates. Before its
// first write the run copies those families into the record; before creating
// a company directory it adds the directory's name to the record. Undoing puts
// the copies back (in place, byte for byte), removes the files of those
// families that were not there, removes the company directories the record
// names (and nothing else), and then removes the record.
//
// The record is the directory "LumoEX-yarim-kalan-aktarim" in the target
// root, with a note for the technician (OKUBENI.txt) inside. It is made whole
// under another name and renamed into place once it and its copies are on
// stable storage, so it is whole or absent; its file "kayit.txt" is what makes
// it valid. Removing that file is the commit point of a run (and of an undo):
// before it, the next run undoes what the record covers; after it, what is
// left of the directory is a finished run's and only goes.
//
// Every file operation, flushes included, goes through platform/files.h and
// so through the fault seam. All functions throw TableError naming the file
// and the system's reason.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo {

class RunJournal {
 public:
  // The record's directory in the target root, and the name it is made under.
  static constexpr char16_t kDirectoryName[] = u"LumoEX-yarim-kalan-aktarim";
  static constexpr char16_t kPreparingName[] = u"LumoEX-yarim-kalan-aktarim.hazirlaniyor";

  // Who made a record, as it tells the next run.
  struct Origin {
    std::string started;  // local time, "2027-01-02 13:40:05"
    std::string computer;
    std::string process;
    std::string legacy_root;  // UTF-8
  };

  // Copies the system tables' families of `system_dir` (target_root's dbs)
  // into a new record and puts it in place, on stable storage.
  static RunJournal Begin(const std::filesystem::path& target_root,
                          const std::filesystem::path& system_dir, const Origin& origin);

  RunJournal(RunJournal&&) = default;
  RunJournal& operator=(RunJournal&&) = default;

  // Before the company directory `dir` (an entry of the system directory,
  // free when asked) is created: its name goes into the record, on stable
  // storage. An undo removes it if it is there.
  void WillCreate(const std::filesystem::path& dir);

  // The commit point: every change of the run is on stable storage; the
  // record's kayit.txt goes (a failure to remove it is the run's error, and
  // the record still undoes it). From then on the run is complete: the rest
  // of the record's folder is removed and the removals flushed, and what of
  // that fails is answered, never thrown; the next run removes what is left.
  struct LeftOver {
    std::filesystem::path folder;  // the record's folder, when it is still there
    std::exception_ptr error;      // what failed first
  };
  std::optional<LeftOver> Commit();

  // What an undo did.
  struct Undone {
    int restored_files = 0;     // system table files put back
    int removed_files = 0;      // files of those families the run had made
    int removed_companies = 0;  // company directories removed
  };
  // Puts the target back as Begin found it and removes the record.
  Undone Undo();

  // An unfinished run's record in `target_root`: undone, with what its run
  // was. A record whose commit point was passed, or one never put in place, is
  // removed and nothing is answered. Throws when the record cannot be read or
  // undone (it then stays for the next try).
  struct Recovered {
    Origin origin;
    Undone undone;
  };
  static std::optional<Recovered> RecoverInterrupted(const std::filesystem::path& target_root);

  // Throws what RecoverInterrupted would refuse in `target_root` before it
  // looks inside the record: a link, or what is no folder, where the record
  // or the record being made should be.
  static void CheckPlaces(const std::filesystem::path& target_root);

  // The files a record of the system directory `system_dir` holds, by their
  // path inside its folder.
  static std::vector<std::filesystem::path> RecordFileNames(
      const std::filesystem::path& system_dir);

  // The record's origin as the technician sees it: "02.01.2027 13:40 ...".
  static std::optional<Origin> ReadOrigin(const std::filesystem::path& target_root);

 private:
  RunJournal() = default;
  static RunJournal Open(const std::filesystem::path& target_root);

  std::filesystem::path target_root_, system_dir_, dir_;
  Origin origin_;
  std::vector<std::string> families_;  // table names without extension
  struct Copy {
    std::string name;  // file name in the system directory, UTF-8
    uint64_t size = 0;
  };
  std::vector<Copy> copies_;
  std::vector<std::string> created_;  // company directory names
};

}  // namespace lumo
