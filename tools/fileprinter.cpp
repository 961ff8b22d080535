// Makes the test printer of a Wine prefix: the prefix's PostScript driver with a small PPD,
// and a printer named "MirvaldoFilePrinter" whose port is a file, so that a printed document
// can be read back. Built and run by tools/setup.sh:
//   fileprinter.exe PORT_FILE_PATH PPD_FILE_NAME
#include <windows.h>
#include <winspool.h>
#include <cstdio>

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: fileprinter PORT_FILE_PATH PPD_FILE_NAME\n");
        return 2;
    }
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = const_cast<wchar_t *>(L"Wine PostScript Driver");
    driver.pEnvironment = const_cast<wchar_t *>(L"Windows NT x86");
    driver.pDriverPath = const_cast<wchar_t *>(L"wineps.drv");
    driver.pDataFile = argv[2];
    driver.pConfigFile = const_cast<wchar_t *>(L"wineps.drv");
    driver.pDefaultDataType = const_cast<wchar_t *>(L"RAW");
    if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE *>(&driver), APD_COPY_NEW_FILES)) {
        fwprintf(stderr, L"fileprinter: no driver (%lu)\n", GetLastError());
        return 1;
    }
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = const_cast<wchar_t *>(L"MirvaldoFilePrinter");
    printer.pPortName = argv[1];
    printer.pDriverName = driver.pName;
    printer.pPrintProcessor = const_cast<wchar_t *>(L"WinPrint");
    printer.pDatatype = const_cast<wchar_t *>(L"RAW");
    printer.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE *>(&printer));
    if (h == nullptr && GetLastError() != ERROR_PRINTER_ALREADY_EXISTS) {
        fwprintf(stderr, L"fileprinter: no printer (%lu)\n", GetLastError());
        return 1;
    }
    if (h != nullptr) ClosePrinter(h);
    return 0;
}
