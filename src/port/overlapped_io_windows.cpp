/*
 * Writes bytes to a Windows handle and waits, up to a timeout, for the outcome, whether or not the
 * handle is overlapped. A pending write is waited for, cancelled when its time runs out, and
 * collected before the function returns.
 */
#include <io.h>
#include <windows.h>

#include "port/overlapped_io.h"

namespace keldravost {

HandleWrite writeToHandle(void* handle, const std::uint8_t* bytes, std::size_t n,
                          std::int64_t offset, unsigned long timeout_ms) {
    HandleWrite result;
    OVERLAPPED request{};
    if (offset != kNoOffset) {
        request.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
        request.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32U);
    }
    // Manual-reset, so the wait below does not use up the signal before GetOverlappedResult looks
    // at the same request.
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (request.hEvent == nullptr) {
        result.error = GetLastError();
        return result;
    }
    DWORD done = 0;
    if (WriteFile(handle, bytes, static_cast<DWORD>(n), &done, &request) == 0) {
        if (GetLastError() != ERROR_IO_PENDING) {
            result.error = GetLastError();
            CloseHandle(request.hEvent);
            return result;
        }
        if (WaitForSingleObject(request.hEvent, timeout_ms) != WAIT_OBJECT_0) {
            CancelIoEx(handle, &request);
            result.timed_out = true;
        }
        // After a cancel as well: the request must be over before its OVERLAPPED goes.
        if (GetOverlappedResult(handle, &request, &done, TRUE) == 0 && !result.timed_out) {
            result.error = GetLastError();
        }
    }
    CloseHandle(request.hEvent);
    result.written = done;
    return result;
}

void* handleOfDescriptor(int fd) noexcept {
    const intptr_t handle = _get_osfhandle(fd);
    return handle == -1 ? nullptr : reinterpret_cast<void*>(handle);
}

}  // namespace keldravost
