// The system handlers of the environment, the current directory, directories, paths, file
// copies, the registry, child processes and memory moves.
#pragma once
#include <cstdint>

extern "C" {
// The one handler here with neither a status nor a result word, so the program cannot learn that
// nothing was copied.
void ff_Memmove(void *destination, const void *source, const uint32_t *count);
// Capacities and lengths here and in ff_GetEnvironmentVariable count wchar_t units, not bytes.
void ff_GetCurrentDirectory(const int32_t *capacity, wchar_t *buffer, int32_t *length,
                            uint32_t *status);
void ff_GetEnvironmentVariable(const wchar_t *name, wchar_t *buffer, const int32_t *capacity,
                               int32_t *length, uint32_t *status);
// Reports just 0 or FF_APPLICATION_ERROR, not a system code.
void ff_SetEnvironmentVariable(const wchar_t *name, const wchar_t *value, uint32_t *status);
// Keys travel as 32-bit words; *key may be a predefined root or a key opened earlier.
void ff_RegOpenKeyEx(const uint32_t *key, const wchar_t *subkey, uint32_t *opened,
                     uint32_t *status);
// Here the capacity counts bytes of data, and the value's actual size is not returned.
void fff_RegEnumValue(const uint32_t *key, const wchar_t *valueName, void *data,
                      const uint32_t *capacity, uint32_t *type, uint32_t *status);
void ff_RegCloseKey(const uint32_t *key, uint32_t *status);
void ff_SetCurrentDirectory(const wchar_t *path, uint32_t *status);
void ff_CreateDirectory(const wchar_t *path, uint32_t *status);
void ff_DeleteDirectory(const wchar_t *path, uint32_t *status);
// Set *handle to 0 before the first call and leave it alone between calls, until it comes back as
// 0.
void ff_GetDirectoryContent(const wchar_t *pattern, uint32_t *handle, wchar_t *buffer,
                            uint32_t *status);
void ff_GetFileType(const wchar_t *path, uint32_t *type, uint32_t *status);
void ff_GetFileCanonicalPath(const wchar_t *path, wchar_t *buffer, const int32_t *capacity,
                             uint32_t *status);
void ff_CopyFile(const wchar_t *source, const wchar_t *destination, uint32_t *status);
void ff_CallProcess(wchar_t *commandLine, uint32_t *result);
}

// The status of a handler that reports failure without a system code.
constexpr uint32_t FF_APPLICATION_ERROR = 0x20000000;
