// The texts and captions the migration run shows, exactly as shown.
#pragma once

#include <string_view>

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

// Added to the error that ended a run when putting the target back failed.
inline constexpr std::u16string_view kTargetNotPutBack =
    u"\r\nYeni kurulum geri alınamadı; Lumo EX'i aynı dizinlerle yeniden başlatın, geri alma "
    u"yeniden denenir (ayrıntılar aktarım raporunda).";

// The end of a run (system message box, "Bilgi", information, OK).

inline constexpr std::u16string_view kCompleted = u"\r\nİşlem tamamlandı.";

}  // namespace lumo::messages
