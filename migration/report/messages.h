// The message catalogue: every text and caption the migration run shows,
// exactly as shown, and the Turkish words for the errors that end a run.
//
// Every way a run ends passes through here: its own conditions and warnings,
// the refusals before the first write, the in-use message, the undo
// messages, and the errors of the table engine and the file system, which
// ErrorMessage says in Turkish by their kind (tables/storage/error.h), naming the
// file, with the system's own reason after it. Catalogue() lists them all,
// and the technician's guide (app/KULLANIM.txt) quotes each one; a test holds
// the two together.
//
// In a text with a "…" the run puts a name, a value or a further reason in
// its place, in order (Fill).
#pragma once

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "migration/run/user_interface.h"
#include "tables/storage/error.h"

namespace lumo::messages {

inline constexpr std::u16string_view kCaptionWarning = u"Dikkat";
inline constexpr std::u16string_view kCaptionConfirm = u"Veri Aktarım İşlemi";
inline constexpr std::u16string_view kCaptionInformation = u"Bilgi";
inline constexpr std::u16string_view kCaptionError = u"Lumo EX";

// Before the confirmation (system message box, "Dikkat", warning, OK).
inline constexpr std::u16string_view kNoLegacyRoot = u"\r\nLumo v6x Kurulum dizinini seçiniz !";
inline constexpr std::u16string_view kNoTargetRoot = u"\r\nLumo v7x Kurulum dizinini seçiniz !";
inline constexpr std::u16string_view kSameRoots = u"\r\nHedef ve Kaynak aynı olamaz !";

// The confirmation (system message box, warning, Yes and No).
inline constexpr std::u16string_view kConfirm = u"\r\nİşleme Devam Edilsin Mi?";

// After the confirmation (warning dialog).
inline constexpr std::u16string_view kNoTemplateDir = u"\r\nTablolar dizini bulunamadı !";
inline constexpr std::u16string_view kNoTemplateList =
    u"\r\nTablolar\\liste.txt dosyası bulunamadı !";
inline constexpr std::u16string_view kBadLegacyRoot = u"\r\nv6x Dizini Geçersiz !";
inline constexpr std::u16string_view kBadTargetRoot = u"\r\nv7x Dizini Geçersiz !";
inline constexpr std::u16string_view kNoLegacyCompanyList =
    u"\r\nv6x şirket dosyası bulunamadı: Kullanici.DB";
inline constexpr std::u16string_view kNoTargetCompanyList =
    u"\r\nv7x şirket dosyası bulunamadı: kblg.DB";
inline constexpr std::u16string_view kNoTargetUsers =
    u"\r\nv7x kullanıcı dosyası bulunamadı: Users.DB";
inline constexpr std::u16string_view kTargetHasCompany =
    u"\r\nv7x Sürüm tanımlı şirket İÇERMEMELİ !";
inline constexpr std::u16string_view kLegacyHasNoCompany =
    u"\r\nv6x Sürümü tanımlı şirket içermiyor !";

// The administrator dialog's two rejections (warning dialog).
inline constexpr std::u16string_view kEmptyAdministratorName =
    u"\r\nTanımlı kullanıcı yok dedik. Kullanıcı adı girermisin !";
inline constexpr std::u16string_view kPasswordMismatch = u"\r\nParola ve Doğrulama eşit değil ! !";

// Another Lumo EX run holds one of the two installations (warning dialog);
// the installation's directory follows.
inline constexpr std::u16string_view kInstallationInUse =
    u"\r\nBu kurulum şu anda başka bir Lumo EX aktarımı tarafından kullanılıyor; o aktarım "
    u"bittikten sonra yeniden deneyin:\r\n";

// Added to an error shown as the default error, and to the note of Vazgeç,
// when the run wrote its report: the report file in the "…".
inline constexpr std::u16string_view kReportAt = u"\r\nRapor: …";

// Added to the error that ended a run when putting the target back failed.
inline constexpr std::u16string_view kTargetNotPutBack =
    u"\r\nYeni kurulum geri alınamadı; Lumo EX'i aynı dizinlerle yeniden başlatın, geri alma "
    u"yeniden denenir (ayrıntılar aktarım raporunda).";

// Vazgeç at the administrator dialog, once the target is put back (system
// message box, "Bilgi", information, OK); with kCancelled, kTargetNotPutBack
// follows instead (warning icon). The columns the legacy personnel tables
// got stay, which the next line says when there were any.
inline constexpr std::u16string_view kCancelledPutBack =
    u"\r\nAktarım iptal edildi; v7x kurulumu aktarımdan önceki haline geri getirildi.";
inline constexpr std::u16string_view kCancelled = u"\r\nAktarım iptal edildi.";
inline constexpr std::u16string_view kCancelledColumnsStay =
    u"\r\nv6x personel tablolarına eklenen sütunlar (TCNO, SSK) kalır; zararsızdır.";

// The end of a run (system message box, "Bilgi", information, OK; the
// warning icon when no company was moved).

inline constexpr std::u16string_view kCompleted = u"\r\nİşlem tamamlandı.";
// Added to it when removing the record after the commit point failed: the
// folder and the reason in the "…".
inline constexpr std::u16string_view kLeftAfterCommit =
    u"\r\nAktarım tamamlandı ve diske işlendi; yalnızca geri alma kaydının klasörü "
    u"kaldırılamadı: …. Klasör artık bir işe yaramaz, Lumo EX'i yeniden başlattığınızda "
    u"kendiliğinden kaldırılır.";

// ---------------------------------------------------------------- refusals
//
// The checks before the first write refuse with an error naming the file
// (shown as the default error; nothing has been written).

// Tables in use; the lock file's name, or the system's reason, in the "…".
inline constexpr std::u16string_view kCloseTheOthers =
    u"Lumo v6x, Lumo v7x ve BDE ile çalışan diğer programları kapatıp aktarımı yeniden "
    u"başlatın";
inline constexpr std::u16string_view kLockUnknown =
    u"kilit dosyasının başka bir program tarafından açık tutulup tutulmadığı anlaşılamadı (…). …";
inline constexpr std::u16string_view kDirectoryInUse =
    u"bu dizindeki tablolar başka bir program tarafından kullanılıyor (… açık). …";
inline constexpr std::u16string_view kTableInUse =
    u"tablo başka bir program tarafından kullanılıyor (… açık). …";

// A table the run reads or writes; the first "…" is one of the sides below.
inline constexpr std::u16string_view kSideTemplate = u"şablon tablosu";
inline constexpr std::u16string_view kSideSystem = u"v7x sistem tablosu";
inline constexpr std::u16string_view kSideLegacy = u"v6x tablosu";
inline constexpr std::u16string_view kTableUnreadable = u"… okunamıyor: …";
inline constexpr std::u16string_view kTableUnwritable = u"… yazılamaz: …";
inline constexpr std::u16string_view kTableDamaged =
    u"… bozuk; önceki bir aktarım yarıda kalmış olabilir, yedekten geri yükleyin (ayrıntılar "
    u"aktarım raporunda)";
inline constexpr std::u16string_view kFieldMissing = u"…nda … alanı yok";
inline constexpr std::u16string_view kFieldOfWrongKind = u"…nun … alanı …; … olmalı";
inline constexpr std::u16string_view kFieldMustBeInteger =
    u"…nun … alanı …; 32 bitlik bir tamsayı (Integer) olmalı";
inline constexpr std::u16string_view kFieldTooNarrow =
    u"…nun … alanı … bayt; aktarılan değerler için en az … bayt olmalı";

// One of the run's own files or folders where a link stands (the "…": which
// one).
inline constexpr std::u16string_view kOwnPathIsLink =
    u"bu ad Lumo EX'in kendi … için ayrılmış, ama burada bir bağlantı (sembolik bağlantı ya da "
    u"junction) var; Lumo EX kendi dosyalarını bağlantı üzerinden yazmaz ve silmez: bağlantıyı "
    u"kaldırıp aktarımı yeniden başlatın";
inline constexpr std::u16string_view kOwnRecord = u"geri alma kaydı";
inline constexpr std::u16string_view kOwnReport = u"aktarım raporu";
inline constexpr std::u16string_view kOwnWorkFolder = u"personel tablosu çalışma klasörü";

// A path the run would make that is longer than the system takes; its
// length and the limit in the "…".
inline constexpr std::u16string_view kPathTooLong =
    u"aktarımın oluşturacağı bu yol … karakter, sistem en çok … karakter kabul ediyor; kurulumu "
    u"daha kısa bir yola taşıyın ya da klasör adlarını kısaltın";

// The legacy personnel tables.
inline constexpr std::u16string_view kPersonnelRecovery = u"v6x personel tablosu: …";
inline constexpr std::u16string_view kPersonnelCannotWiden =
    u"v6x personel tablosuna TCNO ve SSK alanları eklenemez: …";

// Every legacy table the run reads, checked as "lumoex check" checks it
// before anything trusts it; what is wrong in the "…", one of the damages
// below (the engine's finding goes to the report).
inline constexpr std::u16string_view kLegacyTableDamaged =
    u"v6x tablosu bozuk: …; tabloyu onarın ya da yedekten geri yükleyin (ayrıntılar aktarım "
    u"raporunda)";
inline constexpr std::u16string_view kDamageUnreadable = u"başlığı okunamıyor";
inline constexpr std::u16string_view kDamageCounts =
    u"başlığındaki kayıt ya da blok sayıları bloklarıyla uyuşmuyor";
inline constexpr std::u16string_view kDamageChain = u"blokları ya da blok zinciri bozuk";
inline constexpr std::u16string_view kDamageKeys =
    u"kayıtlarının anahtar sırası bozuk ya da aynı anahtar iki kez var";
inline constexpr std::u16string_view kDamagePrimaryIndex =
    u"birincil indeksi (.PX) bloklarıyla uyuşmuyor";
inline constexpr std::u16string_view kDamageValue = u"bir alanında BDE'nin yazmadığı bir değer var";
inline constexpr std::u16string_view kDamageBlob =
    u"not dosyasındaki (.MB) bir değere ulaşılamıyor";
inline constexpr std::u16string_view kLegacyWithoutPrimaryIndex =
    u"v6x tablosu anahtarlı, ama birincil indeksi (.PX) yok; .PX dosyasını da koyun ya da "
    u"tabloyu onarın";
// A table whose text is in a code page the system cannot convert; the side
// and the code page in the "…".
inline constexpr std::u16string_view kCodePageMissing =
    u"…nun kod sayfası (…) bu sistemde yok; tablonun metni çevrilemez";
// A target table the legacy rows will not fit: the limit, the block and row
// sizes, the legacy table and its rows in the "…".
inline constexpr std::u16string_view kTemplateTooSmall =
    u"şablon tablosuna en çok … kayıt sığar (… baytlık bloklarda … baytlık kayıtlar); v6x "
    u"tablosu … ise … kayıt tutuyor";

// The template set.
inline constexpr std::u16string_view kTemplateNotListed =
    u"şablon tablosu … listede yok; sürüm 7 dağıtımının boş tablolarını ve liste.txt dosyasını "
    u"tablolar dizinine koyun";
inline constexpr std::u16string_view kTemplateCompanionNotListed =
    u"şablon tablosu … listede, ama ona ait … dosyası listede yok";
inline constexpr std::u16string_view kTemplateFileMissing =
    u"liste.txt dosyasında adı geçen şablon dosyası bulunamadı";
inline constexpr std::u16string_view kTemplateListTooLarge =
    u"liste.txt … bayttan büyük; sürüm 7 dağıtımındaki liste.txt dosyasını koyun";
inline constexpr std::u16string_view kTemplateListChanged =
    u"liste.txt okunurken değişti; aktarımı yeniden başlatın";

// ------------------------------------------------------- during the run

// A value the new table's field cannot hold; the row, the field and the
// value in the "…".
inline constexpr std::u16string_view kRowOfLegacy = u"v6x tablosundaki …. kaydın";
inline constexpr std::u16string_view kRowWithKey = u"… = … olan kaydın";
inline constexpr std::u16string_view kValueRefused = u"… … alanı: … değeri bu alana yazılamaz";
inline constexpr std::u16string_view kFieldRefused =
    u"… … alanı: değer bu alana yazılamaz (ayrıntılar aktarım raporunda)";
// Added to the two above: the legacy table the row was read from.
inline constexpr std::u16string_view kReadFrom = u" (kaydın okunduğu v6x tablosu: …)";
inline constexpr std::u16string_view kNoCompanyNumberLeft =
    u"yeni şirket için boş şirket numarası kalmadı";
// A record of an earlier run that cannot be read; what is wrong in the "…".
inline constexpr std::u16string_view kRecordUnreadable =
    u"yarım kalan aktarımın kaydı okunamıyor (…); v7x kurulumu elle geri yüklenmeli";
// What is wrong with such a record, in its "…".
inline constexpr std::u16string_view kRecordNoHeader = u"başlık yok";
inline constexpr std::u16string_view kRecordNoEnd = u"sonu yok";
inline constexpr std::u16string_view kRecordBadValue = u"geçersiz değer";
inline constexpr std::u16string_view kRecordUnknownLine = u"bilinmeyen satır";
inline constexpr std::u16string_view kRecordBadTableName = u"geçersiz tablo adı";
inline constexpr std::u16string_view kRecordBadCopyLine = u"geçersiz yedek satırı";
inline constexpr std::u16string_view kRecordBadFolderName = u"geçersiz klasör adı";
// The note the run's record keeps beside it (OKUBENI.txt), for whoever finds
// the folder; written as UTF-8 after a byte-order mark, with Windows line
// ends.
inline constexpr std::u16string_view kRecordNote =
    u"Bu klasör, yarım kalan bir Lumo EX aktarımının geri alma kaydıdır.\r\n"
    u"\r\n"
    u"Aktarım bitmeden durdu (hata, elektrik kesintisi ya da kapatılan program).\r\n"
    u"Lumo EX'i aynı v6x ve v7x kurulum dizinleriyle yeniden başlatın: önce bu\r\n"
    u"kayıttaki değişiklikler geri alınır, v7x kurulumu aktarımdan önceki haline\r\n"
    u"döner ve aktarım baştan yapılır.\r\n"
    u"\r\n"
    u"Bu klasörü silmeyin ve içindekileri değiştirmeyin.\r\n";

// ---------------------------------------------- the account against the tables
//
// Once a company is transferred, its account is checked against its tables
// by readers of their own (migration/transfers/reconciliation.h). A difference ends
// the run and the target is put back. The legacy table's file leads (the
// target table's for the last two); a row is named as "SN = 230".

// A row of the legacy table that the account holds neither as written nor
// as left behind.
inline constexpr std::u16string_view kRowNotAccounted =
    u"… olan kayıt ne aktarıldı ne de aktarılmayanlar arasında sayıldı; tablo ya da indeksleri "
    u"bozuk olabilir: tabloyu onarın ya da yedekten geri yükleyin, sonra aktarımı yeniden "
    u"başlatın";
// A payment or archive row whose person is there, which the link did not
// show; the row and its ALT_NO in the "…".
inline constexpr std::u16string_view kRowOfPersonNotMoved =
    u"… olan kaydın personeli var (ALT_NO = …; PERSONEL_BILGI.DB bu SN ile bir personel "
    u"tutuyor), ama kayıt aktarılmadı; tablonun ALTNO indeksi bozuk olabilir: tabloyu onarın ya "
    u"da yedekten geri yükleyin, sonra aktarımı yeniden başlatın";
// The rows of the blocks against the account, when no one row can be named.
inline constexpr std::u16string_view kRowsNotAccounted =
    u"tablonun bloklarında … kayıt var, ama aktarım … kaydı aktardı ve … kaydı aktarılmayanlar "
    u"arasında saydı; tablo ya da indeksleri bozuk olabilir: tabloyu onarın ya da yedekten geri "
    u"yükleyin, sonra aktarımı yeniden başlatın";
// The legacy table's header against its blocks.
inline constexpr std::u16string_view kHeaderDisagreesWithBlocks =
    u"tablo bozuk: başlığı … kayıt sayıyor, bloklarında … kayıt var; tabloyu onarın ya da "
    u"yedekten geri yükleyin";
// The target table: the rows it gained against the rows written.
inline constexpr std::u16string_view kTargetRowsDiffer =
    u"yeni tabloya … kayıt eklendi, ama aktarım … kayıt yazdı (ayrıntılar aktarım raporunda)";
// The target table: an amount column whose sums disagree; the column, then
// the legacy sum, the sum of the rows left behind and the target's.
inline constexpr std::u16string_view kAmountsDisagree =
    u"… alanının toplamı tutmuyor: v6x tablosunda …, aktarılmayan kayıtlarda …, yeni tabloda … "
    u"(ayrıntılar aktarım raporunda)";

// ------------------------------------------------- errors of the engine
//
// An error of the table engine or of the file system that ends a run is
// shown as "<file>: <what failed>: <the system's reason>", by its kind.

// How the texts below point to the report for the engine's own words; left
// out where a run ends without a report.
inline constexpr std::u16string_view kSeeReport = u" (ayrıntılar aktarım raporunda)";

inline constexpr std::u16string_view kErrorOther =
    u"beklenmeyen bir hata oluştu (ayrıntılar aktarım raporunda)";
inline constexpr std::u16string_view kErrorNotFound = u"dosya bulunamadı";
inline constexpr std::u16string_view kErrorDamaged =
    u"dosya bozuk; tabloyu onarın ya da yedekten geri yükleyin (ayrıntılar aktarım raporunda)";
inline constexpr std::u16string_view kErrorBlobMissing = u"tablonun not dosyası (.MB) bulunamadı";
inline constexpr std::u16string_view kErrorPasswordProtected =
    u"tablo parolayla korunuyor; parolasız bir kopyasını koyun";
inline constexpr std::u16string_view kErrorUnknownSortOrder =
    u"tablonun sıralama düzeni (dil sürücüsü) bilinmiyor; sürüm 7 dağıtımındaki tabloyu koyun";
inline constexpr std::u16string_view kErrorNeedsRebuild =
    u"tablo onarılmak üzere işaretli; tabloyu onarın ya da yedekten geri yükleyin";
inline constexpr std::u16string_view kErrorOldLevel =
    u"tablonun biçimi çok eski (Paradox 4.0 öncesi); sürüm 7 dağıtımındaki tabloyu koyun";
inline constexpr std::u16string_view kErrorFull = u"tablo dolu, yeni kayıt alamıyor";
inline constexpr std::u16string_view kErrorKeyViolation = u"aynı anahtarla bir kayıt zaten var";
inline constexpr std::u16string_view kErrorField =
    u"bir alanın değeri okunamadı ya da yazılamadı (ayrıntılar aktarım raporunda)";
// The kinds whose words name more than the file fill their "…" with the
// error's names, in order.
inline constexpr std::u16string_view kErrorAmbiguousName =
    u"… ve … adları yalnızca büyük-küçük harfle ayrılıyor ve hiçbiri istenen yazılışta değil; "
    u"Windows ikisini ayırt edemediği için hiçbiri alınmadı, birini silin ya da yeniden "
    u"adlandırın";
inline constexpr std::u16string_view kErrorInterruptedChange =
    u"tablonun daha önceki bir değişikliği yarıda kalmış; özgün dosyaları … dizininde, önce "
    u"onları tablonun yanına geri koyun";
inline constexpr std::u16string_view kErrorChangedWhileOpen =
    u"tablo, aktarım sürerken başka bir program tarafından değiştirildi; Lumo v6x, Lumo v7x ve "
    u"BDE ile çalışan diğer programları kapatıp aktarımı yeniden başlatın";
inline constexpr std::u16string_view kErrorCheckFailed =
    u"yazılan tablo denetimden geçmedi (ayrıntılar aktarım raporunda)";
inline constexpr std::u16string_view kErrorOpen = u"dosya açılamadı";
inline constexpr std::u16string_view kErrorCreate = u"dosya oluşturulamadı";
inline constexpr std::u16string_view kErrorRead = u"dosya okunurken hata oluştu";
inline constexpr std::u16string_view kErrorWrite = u"dosyaya yazılamadı";
inline constexpr std::u16string_view kErrorShorten = u"dosya kısaltılamadı";
inline constexpr std::u16string_view kErrorWriteOut =
    u"bellekte bekleyen değişiklikler dosyaya yazılamadı";
inline constexpr std::u16string_view kErrorSync = u"dosya diske işlenemedi";
inline constexpr std::u16string_view kErrorRename = u"dosya taşınamadı";
inline constexpr std::u16string_view kErrorRemove = u"silinemedi";
inline constexpr std::u16string_view kErrorCreateDirectory = u"dizin oluşturulamadı";
inline constexpr std::u16string_view kErrorListDirectory = u"dizinin içeriği okunamadı";
inline constexpr std::u16string_view kErrorCopy = u"şablon dosyası buraya kopyalanamadı";
inline constexpr std::u16string_view kErrorOutOfMemory = u"bellek yetmedi";
// A refusal of the system that none of the kinds above names.
inline constexpr std::u16string_view kErrorFileSystem = u"dosyaya ya da dizine erişilemedi";

// ------------------------------------------------------------- the dry run
//
// The dry run's own conditions and refusals (migration/run/dry_run.h), and the
// last line under its report.

// Not enough room for the copies (warning dialog): the folder, the bytes
// needed and the bytes free in the "…".
inline constexpr std::u16string_view kDryRunNoSpace =
    u"\r\nDeneme için geçici klasörde yeterli yer yok: …\r\nGereken … bayt, boş … bayt.";
// Refusals naming the file or folder; the system's reason in the "…".
inline constexpr std::u16string_view kDryRunUnreadable = u"deneme için okunamadı: …";
inline constexpr std::u16string_view kDryRunNoScratch =
    u"deneme için geçici klasör oluşturulamadı: …";
inline constexpr std::u16string_view kDryRunNotCopied =
    u"deneme için geçici klasöre kopyalanamadı: …";
// The reason when the system gave none.
inline constexpr std::u16string_view kUnknownReason = u"bilinmeyen hata";
// The last line: the dry run completed, or ended otherwise.
inline constexpr std::u16string_view kDryRunCompleted =
    u"Deneme tamamlandı: iki kuruluma da hiçbir şey yazılmadı; aktarım aynı dizinlerle "
    u"başlatılabilir.";
inline constexpr std::u16string_view kDryRunEnded =
    u"Deneme bitti: iki kuruluma da hiçbir şey yazılmadı; aktarım bu haliyle yukarıdaki gibi "
    u"sona erer.";

// ------------------------------------------------------------- the report

// Said instead of the report (standard error of the console) when it cannot
// be written; the error in the "…".
inline constexpr std::u16string_view kReportNotWritten = u"aktarım raporu yazılamadı: …";

// -------------------------------------------------------------- catalogue

enum class Shown {
  kMessageBox,       // a system message box
  kWarningDialog,    // the warning dialog
  kDefaultError,     // the default error display, naming the file
  kAddedToError,     // a line added to the error shown
  kAddedToMessage,   // a line added to the completion message or the note of Vazgeç
  kOnStandardError,  // the console's standard error
  kDryRunLastLine    // the last line under a dry run's report
};
struct Entry {
  std::u16string_view text;
  Shown shown;
};

// Every message above, the captions aside.
std::span<const Entry> Catalogue();

// `pattern` with each "…" replaced by the next of `parts` (a "…" without a
// part stays).
std::u16string Fill(std::u16string_view pattern, std::initializer_list<std::u16string_view> parts);
std::string FillUtf8(std::u16string_view pattern, std::initializer_list<std::string_view> parts);

// The Turkish words for an error kind.
std::u16string_view KindText(ErrorKind kind);

// The system's own text for `cause`: on Windows in the system's language
// (FormatMessageW; an errno code is taken as the Windows error it stands
// for), elsewhere the C library's; without a final full stop.
std::u16string SystemReason(const std::error_code& cause);

// What failed, in Turkish, without the file: the kind's words and the
// system's reason; a text the run wrote in Turkish as it is.
std::u16string ErrorReason(const std::exception& error);

// The error as a run shows it: "<file>: <ErrorReason>".
std::u16string ErrorMessage(const std::exception& error);

// An error text of the engine or of the run as UTF-16: UTF-8 when it is, else
// ANSI bytes (paths on Windows).
std::u16string ErrorTextToUtf16(std::string_view text);

// ---------------------------------------------------------------- progress
//
// The line under the window's progress bar: what the run is doing, not a
// message (so not in Catalogue()).

inline constexpr std::u16string_view kProgressChecking = u"Aktarım öncesi denetim";
inline constexpr std::u16string_view kProgressUpgrading = u"Personel tabloları genişletiliyor";
inline constexpr std::u16string_view kProgressCompany = u"Şirket … / …: …";  // place, count, name
inline constexpr std::u16string_view kProgressRows = u" — …, … / … satır";   // table, rows, of
inline constexpr std::u16string_view kProgressVerifying = u"Yazılan tablolar denetleniyor";
inline constexpr std::u16string_view kProgressFlushing = u"Diske yazılıyor...";
inline constexpr std::u16string_view kProgressFinished = u"Tamamlandı.";

// The line under the window's progress bar for `p`, e.g.
// u"Şirket 2 / 5: ŞUBE İZMİR — Lumom.DB, 12.288 / 40.000 satır"
std::u16string ProgressText(const RunProgress& p);

// "1234567" as "1.234.567", as Turkish writes large numbers.
std::u16string Grouped(uint64_t n);

}  // namespace lumo::messages

namespace lumo {

// An error whose reason is written in Turkish already (a refusal of the
// run's own checks); `detail` keeps an engine's text behind it, for the
// report, when there is one.
class ExplainedError : public TableError {
 public:
  ExplainedError(std::string file, std::string reason, std::string detail = {})
      : TableError(std::move(file), std::move(reason), ErrorKind::kExplained),
        detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

}  // namespace lumo
