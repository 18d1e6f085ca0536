// The words of the run's report (migration/report/run_report.h), named by
// the part of the report that uses them (kEnd…: the result line, kChange…,
// kLeft…, kSkip…, kPass…: the reasons; kCheck…: the account against the
// tables; kCompany…, kColumn…: a company's lines). The report is UTF-8; its sentences are put
// together from these and the figures of the run's account, so each piece
// keeps its own blanks and punctuation. Tests hold the report byte for byte:
// a change here is a change of the report.
#pragma once

namespace lumo::report_words {

// Supplies the Turkish wording of the report as compile-time character arrays, with no logic of
// its own. Many pieces are fragments: a trailing colon, blank or open parenthesis leaves room for
// a figure or name, and a later piece may close what an earlier one opened. The reasons run
// parallel to the enums Change, LeftBehind, PassOverReason and TemplateEntrySkip of run_account.h,
// so a new kind there needs words here.
inline constexpr char kEndCompleted[] = "Tamamlandı.";
inline constexpr char kEndStopped[] = "Durduruldu: ";
inline constexpr char kEndNotConfirmed[] = "Onay verilmedi.";
inline constexpr char kEndCancelled[] = "İptal edildi (yönetici hesabı girilmedi).";
inline constexpr char kEndError[] = "Hata: ";
// The lengths in this and the next reasons are plain text, tied to no constant; they must be
// edited along with the rules that cut.
inline constexpr char kChangeBankNameCut[] = "banka veya şube adı 40 bayttan 30 bayta kısaltıldı";
inline constexpr char kChangeNoteCutAtNul[] = "açıklama NUL baytından önce kesildi";
inline constexpr char kChangeNoteCutAt200[] = "açıklama 200 baytta kesildi";
inline constexpr char kChangeEmptyDate[] = "boş tarih 30.12.1899 olarak yazıldı";
inline constexpr char kChangeEmptyAmount[] = "boş tutar 0 olarak yazıldı";
// Half to even: 2.5 becomes 2 and 3.5 becomes 4.
inline constexpr char kChangeModuleIdRounded[] =
    "MODUL_ID tam sayıya yuvarlandı (buçuklar çift sayıya)";
inline constexpr char kChangeYtl[] = "para birimi YTL, TL olarak yazıldı";
inline constexpr char kChangeUnmappable[] =
    "kod sayfasında karşılığı olmayan karakter ? olarak yazıldı";
inline constexpr char kSkipBlank[] = "boş satır";
inline constexpr char kSkipAbsolute[] = "kök dizinden ya da sürücüden başlayan yol";
inline constexpr char kSkipOutside[] = "\"..\" tablolar dizininin dışına çıkıyor";
inline constexpr char kSkipBadName[] = "Windows'un kabul etmediği bir ad";
// Also stands for records booked under the carry-over type, which LeftBehind::kCarryOver counts
// together with the type itself.
inline constexpr char kLeftCarryOver[] = "devir türü (DEVİR) aktarılmaz";
inline constexpr char kLeftPaymentOfNobody[] = "hiçbir personele ait değil (ALT_NO)";
inline constexpr char kPassNotADirectoryName[] = "adı bir dizin adı olamaz";
inline constexpr char kPassNoDirectory[] = "dizini yok";
inline constexpr char kPassNoTemplates[] = "liste.txt hiçbir tablo saymıyor";
inline constexpr char kPassNoCashBook[] = "dizininde Lumom.DB yok";
// For a module whose ModuleAccount::key is empty, so that examples give the row's place;
// kExamplesBy leaves room for a key name such as SN. Neither closes its parenthesis.
inline constexpr char kExamplesInOrder[] = " (örnek, tablodaki sırası: ";
inline constexpr char kExamplesBy[] = " (örnek ";
inline constexpr char kLeftBehindLine[] = "      aktarılmadı: ";
inline constexpr char kLeftBehindRows[] = " satır, ";
inline constexpr char kChangedLine[] = "      değişti: ";
inline constexpr char kChangedRows[] = " satırda ";
// The row check in figures: 120 rows in the blocks must equal 117 moved plus 3 left behind, the
// header must also say 120, and the target must have gained 117.
inline constexpr char kCheckRowsInBlocks[] = "      Mutabakat: satır: bloklarda ";
inline constexpr char kCheckRowsInHeader[] = " (başlıkta ";
inline constexpr char kCheckRowsMoved[] = " aktarıldı + ";
inline constexpr char kCheckRowsLeft[] = " aktarılmadı";
inline constexpr char kCheckRowsTarget[] = "; yeni tabloya ";
inline constexpr char kCheckRowsAdded[] = " eklendi";
inline constexpr char kCheckAgrees[] = "tutuyor";
inline constexpr char kCheckDisagrees[] = "TUTMUYOR";
// The money check subtracts first: legacy 1.000,00 less 250,00 left behind must equal 750,00 in
// the target.
inline constexpr char kCheckAmount[] = "      Mutabakat: tutar ";
inline constexpr char kCheckAmountLegacy[] = ": v6x ";
inline constexpr char kCheckAmountLeft[] = " - aktarılmayan ";
inline constexpr char kCheckAmountTarget[] = "; v7x ";
inline constexpr char kCheckAmountAgrees[] = "kuruşuna kadar tutuyor";
inline constexpr char kTitleDryRun[] = "Lumo EX aktarım raporu (Deneme: hiçbir şey yazılmadı)";
inline constexpr char kTitle[] = "Lumo EX aktarım raporu";
inline constexpr char kLegacyRoot[] = "Eski kurulum (v6): ";
inline constexpr char kTargetRoot[] = "Yeni kurulum (v7): ";
inline constexpr char kStarted[] = "Başlangıç: ";
// Padded to the eleven characters of kStarted so that both times line up; the byte lengths differ,
// because the Turkish letters take two bytes in UTF-8.
inline constexpr char kEnded[] = "Bitiş:     ";
inline constexpr char kResult[] = "Sonuç: ";
inline constexpr char kErrorDetail[] = "Hatanın teknik ayrıntısı (Lumo EX geliştiricileri için): ";
// Future tense, since a dry run writes nothing. The parenthesis opened here and in kRecovered is
// not closed by kFilesRestored or kCompaniesRemoved.
inline constexpr char kRecoveredDryRun[] = "Yarım kalan önceki aktarım geri alınacak (";
inline constexpr char kRecovered[] = "Yarım kalan önceki aktarım geri alındı (";
inline constexpr char kFilesRestored[] = " sistem tablosu dosyası eski haline getirildi, ";
inline constexpr char kCompaniesRemoved[] = " şirket dizini kaldırıldı.";
inline constexpr char kUndone[] = "Yeni kurulum geri alındı: aktarımdan önceki haliyle aynı (";
// Closes the parenthesis of kUndone, then warns that the figures below describe the transfer that
// was undone, not what the target now holds.
inline constexpr char kUndoneCompaniesRemoved[] =
    " şirket dizini kaldırıldı). Aşağıdakiler geri alınan aktarımındır.";
inline constexpr char kUndoFailed[] = "Yeni kurulum geri alınamadı: ";
// Starts with the full stop that ends the error put after kUndoFailed. The folder name is spelled
// out here, so renaming the folder means changing this text too.
inline constexpr char kUndoFailedRecordStays[] =
    ". Geri alma kaydı LumoEX-yarim-kalan-aktarim klasöründe duruyor; Lumo EX "
    "aynı dizinlerle yeniden başlatıldığında geri alma yeniden denenir.";
// Concerns RunAccount::left_after_commit: the transfer itself stands, and just the record's folder
// remains.
inline constexpr char kRecordLeft[] =
    "Aktarım tamamlandıktan sonra geri alma kaydının klasörü kaldırılamadı: ";
inline constexpr char kRecordLeftNextRun[] = ". Lumo EX'in bir sonraki çalışmasında kaldırılır.";
inline constexpr char kSynced[] = "Kalıcı yazma: ";
inline constexpr char kSyncedFiles[] = " dosya ve ";
inline constexpr char kSyncedDirectories[] = " dizin diske işlendi (";
inline constexpr char kColumnsAddedDryRun[] = "Eski personel tablosuna sütun eklenecek: ";
inline constexpr char kColumnsAdded[] = "Eski personel tablosuna sütun eklendi: ";
inline constexpr char kAdministratorNotNeeded[] =
    "Yönetici hesabı: gerekmedi, yeni kurulumda kullanıcı var.";
// Says that the account is still to be asked for, whereas kAdministratorCreated and
// kAdministratorNotCreated tell how the asking ended.
inline constexpr char kAdministratorAsked[] =
    "Yönetici hesabı: yeni kurulumda kullanıcı yok; aktarım yönetici adını ve parolasını "
    "soracak.";
inline constexpr char kAdministratorCreated[] = "Yönetici hesabı oluşturuldu: ";
inline constexpr char kAdministratorUserId[] = " (UserID ";
inline constexpr char kAdministratorRefUsers[] = ", ref_Users.DB = ";
// The name reported is the one stored, already cut, so this line is what tells the reader that it
// differs from the name typed.
inline constexpr char kAdministratorNameCut[] =
    "  Yönetici adı Users.DB'nin UserName alanından uzundu; alanın genişliğine "
    "kısaltılarak yazıldı.";
inline constexpr char kAdministratorNotCreated[] = "Yönetici hesabı oluşturulmadı.";
inline constexpr char kPassedOver[] = "Aktarılmayan şirket: ";
inline constexpr char kTemplateLine[] = "liste.txt satırı ";
// Ends with the opening quote of the entry as written in the list; the closing quote has to come
// after the entry.
inline constexpr char kTemplateNotCopied[] = " kopyalanmadı: \"";
inline constexpr char kMoved[] = "Aktarılan şirket: ";
inline constexpr char kVerified[] = "Denetim: yazılan ";
inline constexpr char kVerifiedTables[] =
    " tablo geri okundu; başlık, bloklar, indeksler ve notlar tutarlı.";
inline constexpr char kCompany[] = "Şirket ";
inline constexpr char kCompanyLegacyDir[] = "  Eski dizin: ";
// The number appears twice, before and after kNumberSkippedIn: company number 12 is skipped
// because dbs already holds an entry named 12.
inline constexpr char kNumberSkipped[] = "  Şirket numarası ";
inline constexpr char kNumberSkippedIn[] = " atlandı: dbs içinde ";
inline constexpr char kNumberSkippedTaken[] = " adında bir dizin ya da dosya zaten var";
inline constexpr char kCompanyTargetDir[] = "  Yeni dizin: ";
inline constexpr char kColumnTable[] = "Tablo";
inline constexpr char kColumnRead[] = "okunan";
inline constexpr char kColumnWritten[] = "yazılan";
inline constexpr char kColumnLeft[] = "kalan";
inline constexpr char kUnusedIndex[] = "  Kullanılmayan v6x indeksi: ";
// Followed by the field that gave the order, such as ALT_NO; kUnusedIndexDetail closes the
// parenthesis and leads into the engine's reason, which is in English.
inline constexpr char kUnusedIndexWhy[] = " (tablosuyla uyuşmuyor; kayıtlar tablodan ";
inline constexpr char kUnusedIndexDetail[] = " sırasıyla okundu). Ayrıntı: ";
inline constexpr char kCounters[] = "  Sayaçlar: ";

}  // namespace lumo::report_words
