/*
 * Reads and writes the tag and data of reparse points on open handles, through a table of three
 * calls that starts as the system's own and can be swapped while running.
 */
#include "engine/reparse_data_windows.h"

#include <winioctl.h>

#include <atomic>

namespace salvadex {

// A symbolic link's tag, 0xA000000C, has this bit; a deduplicated file's, 0x80000013, does not.
bool is_link_tag(DWORD tag) { return tag != 0 && (tag & 0x20000000u); }  // IsReparseTagNameSurrogate

namespace {

DWORD system_tag_of(HANDLE h, DWORD attributes, DWORD& tag) {
    tag = 0;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return ERROR_SUCCESS;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return ::GetLastError();
    // Looked at again because the attributes passed in may be out of date: tag stays 0 when h is
    // no reparse point now.
    if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) tag = info.ReparseTag;
    return ERROR_SUCCESS;
}

DWORD system_read(HANDLE h, ReparseData& data) {
    // The largest size a reparse point can have, so one call gets it whole.
    data.assign(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
    DWORD got = 0;
    if (!::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()), &got,
                           nullptr)) {
        data.clear();
        return ::GetLastError();
    }
    data.resize(got);
    return ERROR_SUCCESS;
}

DWORD system_write(HANDLE h, const ReparseData& data) {
    DWORD returned = 0;
    if (!::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, const_cast<unsigned char*>(data.data()), DWORD(data.size()),
                           nullptr, 0, &returned, nullptr))
        return ::GetLastError();
    return ERROR_SUCCESS;
}

constexpr ReparseCalls kSystemCalls{system_tag_of, system_read, system_write};
std::atomic<const ReparseCalls*> g_calls{&kSystemCalls};

}  // namespace

const ReparseCalls& reparse_calls() { return *g_calls.load(std::memory_order_acquire); }

void use_reparse_calls(const ReparseCalls* calls) {
    // Only the pointer is kept, so the table must outlive its use.
    g_calls.store(calls ? calls : &kSystemCalls, std::memory_order_release);
}

}  // namespace salvadex
