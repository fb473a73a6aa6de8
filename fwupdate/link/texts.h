#pragma once
// What the firmware updater says to its user and what the boot loader says
// to it. Each text is written once, here.
namespace kelm::fwupdate::text {

// Message boxes and page texts of the flashing procedure.
inline constexpr const char* kUnknownError = "Неизвестная ошибку!";
inline constexpr const char* kRemoveJumper = "Снимите джампер и нажмите OK!";
inline constexpr const char* kPressReset = "Нажмите Reset на ПЛК и затем OK! ";
inline constexpr const char* kCaptionPrefix = "Обновления прошивки ";
inline constexpr const char* kFlashing = "Идет прошивка прибора!";
inline constexpr const char* kTransferred =
    "Передача файлов произошла удачно.\nПодождите пока произойдет настройка!";
inline constexpr const char* kFormatting = "Идет форматирование!";
inline constexpr const char* kWritingFile = "Идет запись файла: ";
inline constexpr const char* kFormatDoneEnglish = "Hard format completed! Found";
inline constexpr const char* kFormatDoneRussian = "Форматирование завершено! Найдено";
inline constexpr const char* kBadPagesRussian = "испорченной памяти!";

// Failure messages of the flashing page.
inline constexpr const char* kNoController = "Контроллер не отвечает!";
inline constexpr const char* kPortNotOpened = "Не удалось открыть com порт!";
inline constexpr const char* kTryAgain = "Возникли ошибки, попробуйте еще раз.";

// The boot loader's prompts, matched as the controller prints them.
inline constexpr const char* kReceiverReady = "CCC";
inline constexpr const char* kAskUploadTarget =
    "Do you want to upload kernel ( K ) or bootloader ( B ) in Flash or load kernel in SDRAM ( S "
    ")?";
inline constexpr const char* kBootLoaderSizeNote =
    "Be sure, what the bootloader`s BINARY less 12Kb!";
inline constexpr const char* kAskEraseKernel = "Do you want to erase kernel area?";
inline constexpr const char* kAskPowerCycle = "Please, turn off power and up it again!";
inline constexpr const char* kAskKernelTarget =
    "Do you want to upload kernel in Flash( K ) or in SDRAM ( S )?";
inline constexpr const char* kAskEraseFfs = "Do you want to erase FFS?";
inline constexpr const char* kBadPages = "bad pages";
inline constexpr const char* kCoreLoaded = "Loading PLC core completed!";

// Files of the program folder.
inline constexpr const char* kBootLoaderImage = "system/Floader.bin";
inline constexpr const char* kKernelImage = "system/Ethernet.bin";
inline constexpr const char* kDataFolder = "data";
inline constexpr const char* kAddressFileName = "local_addres.dat";

}  // namespace kelm::fwupdate::text
