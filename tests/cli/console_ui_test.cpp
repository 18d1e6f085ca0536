#include "cli/console_ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tables/storage/error.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// A console with scripted input; what it printed is read back afterwards.
class Console {
 public:
  // The input must be written and rewound before the ConsoleUi is made and reads from it; ui_ is
  // optional so that it can be built last, in the body.
  explicit Console(const std::string& input, ConsoleOptions options = {})
      : in_(std::tmpfile()), out_(std::tmpfile()), err_(std::tmpfile()) {
    std::fwrite(input.data(), 1, input.size(), in_);
    std::rewind(in_);
    ui_.emplace(std::move(options), in_, out_, err_);
  }
  ~Console() {
    std::fclose(in_);
    std::fclose(out_);
    std::fclose(err_);
  }
  ConsoleUi& ui() { return *ui_; }
  std::string out() { return Read(out_); }
  std::string err() { return Read(err_); }

 private:
  static std::string Read(std::FILE* f) {
    std::string text;
    // rewind also flushes what was written, so the read starts at the first byte and sees all of
    // it.
    std::rewind(f);
    // The result is kept in an int because a char could not tell the byte 0xFF from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  std::optional<ConsoleUi> ui_;
};

// A bare Enter and the end of input both count as no, so a run without input cannot confirm by
// accident. With assume_yes the same empty input gives yes.
TEST(ConsoleUi, ConfirmationAnswers) {
  struct Case {
    std::string input;
    bool assume_yes;
    int answer;
  } cases[] = {
      {"e\n", false, message_box::kIdYes}, {"Evet\r\n", false, message_box::kIdYes},
      {"y\n", false, message_box::kIdYes}, {"h\n", false, message_box::kIdNo},
      {"\n", false, message_box::kIdNo},   {"", false, message_box::kIdNo},
      {"", true, message_box::kIdYes},
  };
  for (const Case& c : cases) {
    ConsoleOptions options;
    options.assume_yes = c.assume_yes;
    Console console(c.input, options);
    EXPECT_EQ(console.ui().ShowMessageBox(u"\r\nİşleme Devam Edilsin Mi?", u"Veri Aktarım İşlemi",
                                          message_box::kWarningYesNo),
              c.answer)
        << c.input;
    // The box title comes first and the text's leading line break is dropped; only the beginning
    // is compared, leaving room for a prompt after it.
    EXPECT_TRUE(console.out().starts_with("Veri Aktarım İşlemi: İşleme Devam Edilsin Mi?"));
  }
}

// Information goes to the output stream, warnings and errors to the error stream, in call order.
// WarningDialog and ShowDefaultError take no title and print "Dikkat" and "Lumo EX".
TEST(ConsoleUi, MessagesGoOutInUtf8WithoutTheirLeadingBreak) {
  Console console("");
  console.ui().ShowMessageBox(u"\r\nİşlem tamamlandı.", u"Bilgi", message_box::kInformationOk);
  console.ui().WarningDialog(u"\r\nv6x Dizini Geçersiz !");
  console.ui().ShowMessageBox(u"\r\nHedef ve Kaynak aynı olamaz !", u"Dikkat",
                              message_box::kWarningOk);
  console.ui().ShowDefaultError(u"Lumom.DB: bozuk.");
  EXPECT_EQ(console.out(), "Bilgi: İşlem tamamlandı.\n");
  EXPECT_EQ(console.err(),
            "Dikkat: v6x Dizini Geçersiz !\nDikkat: Hedef ve Kaynak aynı olamaz !\n"
            "Lumo EX: Lumom.DB: bozuk.\n");
}

TEST(ConsoleUi, AdministratorFromPromptsOrOptions) {
  {
    Console console("  Ayşe \nparola\nParola\n");
    AdministratorEntry e = console.ui().ShowAdministratorDialog();
    EXPECT_TRUE(e.ok);
    // Spaces around the name are kept, and differing passwords still give ok: the dialog returns
    // both entries without comparing them.
    EXPECT_EQ(e.name, u"  Ayşe ");
    EXPECT_EQ(e.password, u"parola");
    EXPECT_EQ(e.confirmation, u"Parola");
    EXPECT_EQ(console.out().find("parola"), std::string::npos) << "a password was printed";
  }
  {
    Console console("Ayşe\nparola\n");  // input ends before the confirmation
    EXPECT_FALSE(console.ui().ShowAdministratorDialog().ok);
  }
  {
    ConsoleOptions options;
    options.admin_name = u"Yönetici";
    options.admin_password = u"gizli";
    Console console("", options);
    AdministratorEntry e = console.ui().ShowAdministratorDialog();
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.name, u"Yönetici");
    EXPECT_EQ(e.password, u"gizli");
    // A password from the options also fills the confirmation, so the empty input is enough.
    EXPECT_EQ(e.confirmation, u"gizli");
  }
  {
    // The name box takes 50 characters and keeps what the run writes back.
    ConsoleOptions options;
    options.admin_name = std::u16string(60, u'ş');
    options.admin_password = u"";
    Console console("", options);
    EXPECT_EQ(console.ui().ShowAdministratorDialog().name, std::u16string(50, u'ş'));
  }
}

// The line ends at LF or CRLF, a UTF-8 byte order mark is dropped and a trailing space stays part
// of the password. An empty file gives an empty password, while a missing one throws.
TEST(ConsoleUi, PasswordFileGivesItsFirstLine) {
  fs::path dir = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "PasswordFile";
  fs::create_directories(dir);
  struct Case {
    std::string bytes;
    std::u16string password;
  } cases[] = {
      {"gizli\n", u"gizli"},
      {"gizli\r\nikinci\n", u"gizli"},
      {"gizli", u"gizli"},
      {"\xEF\xBB\xBF\xC5\x9Fifre \n", u"şifre "},
      {"", u""},
      {"\n", u""},
  };
  for (const Case& c : cases) {
    // Truncation keeps the tail of a longer earlier case out of a shorter one.
    std::ofstream(dir / "p.txt", std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(ReadPasswordFile((dir / "p.txt").string()), c.password) << c.bytes;
  }
  EXPECT_THROW(ReadPasswordFile((dir / "missing.txt").string()), TableError);
  // A first line of 100000 bytes is refused with an error, not cut to a shorter password.
  std::ofstream(dir / "p.txt", std::ios::binary | std::ios::trunc) << std::string(100000, 'x');
  EXPECT_THROW(ReadPasswordFile((dir / "p.txt").string()), TableError);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumo
