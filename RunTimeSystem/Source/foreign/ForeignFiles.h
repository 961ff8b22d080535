// The file handlers: raw handles and named pipes, buffered files with their 64 KB character
// buffers, and files mapped in 64 KB blocks.
#pragma once
#include <cstdint>

// Status words of the file handlers that report failure without a system code.
constexpr uint32_t FF_FILE_FAILED = 0x20000000;        // general failure, bad argument
constexpr uint32_t FF_FILE_SHORT_BLOCK = 0x20000001;   // the last, short block was mapped
constexpr uint32_t FF_FILE_NO_MORE_BLOCKS = 0x20000002;
constexpr uint32_t FF_FILE_NO_SIGNATURE = 0x20000003;  // mapped for reading without the mark
constexpr uint32_t FF_FILE_NOT_IN_USE = 0x20000004;    // no open file of that number

// Buffered files: the buffer holds 32768 UTF-16 units; a read takes at most that many.
constexpr uint32_t FF_FILE_BUFFER_BYTES = 0x10000;
constexpr uint32_t FF_FILE_READ_CAP = 0x8000;
constexpr uint32_t FF_FILE_TABLE_STEP = 32;
constexpr uint32_t FF_FILE_TYPE_UNICODE = 0;
constexpr uint32_t FF_FILE_TYPE_OTHER = 1;

// Mapped files: views of 64 KB; a growing file grows by a step that doubles up to 256 MB.
constexpr uint32_t FF_MAP_BLOCK = 0x10000;
constexpr uint32_t FF_MAP_GROWTH_LIMIT = 0x10000000;

// Named pipes: the prefix of every name, and the longest name a program may give.
constexpr uint32_t FF_PIPE_NAME_UNITS = 1024;
constexpr uint32_t FF_PIPE_MAX_NAME = FF_PIPE_NAME_UNITS - 10;

extern "C" {
// Raw handles and named pipes.
void ff_CreateFile(const wchar_t *path, const uint32_t *access, const uint32_t *share,
                   const uint32_t *disposition, const uint32_t *flags, uint32_t *handle,
                   uint32_t *status);
void ff_CloseHandle(const uint32_t *handle);
void ff_FlushFileBuffer(const uint32_t *handle);
void ff_ReadFile2(const uint32_t *handle, void *buffer, const uint32_t *count, uint32_t *read,
                  void *event, uint32_t *status);
void ff_WriteFile2(const uint32_t *handle, const void *buffer, const uint32_t *count,
                   uint32_t *written, uint32_t *status);
void ff_CreateNamedPipe(const wchar_t *name, const uint32_t *openMode, const uint32_t *pipeMode,
                        const uint32_t *maxInstances, const uint32_t *outSize,
                        const uint32_t *inSize, const uint32_t *timeout, uint32_t *handle,
                        uint32_t *status);
void ff_ConnectNamedPipe(const uint32_t *handle, uint32_t *status, void *event);
unsigned long __stdcall FF_ConnectNamedPipeThread(void *context);
void ff_DisconnectNamedPipe(const uint32_t *handle);
void ff_WaitNamedPipe(const wchar_t *name, const uint32_t *timeout);
void ff_SetNamedPipeHandleState(const uint32_t *handle, const uint32_t *mode, uint32_t, uint32_t,
                                uint32_t *status);
void ff_PeekNamedPipe(const uint32_t *handle, uint32_t, uint32_t, uint32_t, uint32_t *available,
                      uint32_t, uint32_t *status);

// Buffered files.
void ff_OpenFile(const wchar_t *path, const wchar_t *mode, uint32_t *number, uint32_t *buffer,
                 uint32_t *status);
void ff_CloseFile(const uint32_t *number, uint32_t *status);
void ff_ReadFile(const uint32_t *number, const uint32_t *count, uint32_t *read, uint32_t *status);
void ff_WriteFile(const uint32_t *number, const uint32_t *count, uint32_t *written,
                  uint32_t *status);
void ff_WriteFileBytes(const uint32_t *number, const uint32_t *count, uint32_t *written,
                       uint32_t *status);
void ff_Seek(const uint32_t *number, const int32_t *offset, const uint32_t *origin,
             uint32_t *status);
void ff_DeleteFile(const wchar_t *path, uint32_t *status);
void ff_GetFileSize(const wchar_t *path, uint32_t *size, uint32_t *status);

// Mapped files.
void ff_OpenMapFile(const wchar_t *path, const uint32_t *mode, uint32_t *number,
                    uint32_t *status);
void ff_MapFileView(const uint32_t *number, uint32_t *view, uint32_t *length, uint32_t *status);
void ff_UnmapFileView(const uint32_t *view, uint32_t *status);
void ff_MapFileSeek(const uint32_t *number, const uint32_t *position, const uint32_t *origin,
                    uint32_t *status);
void ff_CloseMapFile(const uint32_t *number, const uint32_t *used, uint32_t *status);

// The byte-order-mark test: true when the file starts with FF FE or cannot be opened.
bool FileHasUnicodeSignature(const wchar_t *path);
}
