/*
 * Shows progress on the taskbar button through COM, with ole32 loaded at run time. The first Show
 * that has something to display calls Start, which loads the library, starts COM and creates the
 * taskbar object. Any failure leads to GiveUp, which undoes as much as was done; since tried_
 * stays set, later calls find list_ null and return false.
 */
#include "TaskbarProgress.h"

#include <shobjidl.h>

namespace {

using CoInitializeExCall = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoCreateInstanceCall = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
using CoUninitializeCall = void(WINAPI*)();

template <class Call>
Call Entry(HMODULE module, const char* name) {
    // Cast through a call of no arguments, as GetProcAddress's own type is one.
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

TaskbarProgress::~TaskbarProgress() {
    GiveUp();
}

bool TaskbarProgress::Start() {
    // Set before anything can fail, so that a failed start is not repeated.
    tried_ = true;
    com_ = LoadLibraryExA("ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (com_ == nullptr) {
        return false;
    }
    const auto initialize = Entry<CoInitializeExCall>(com_, "CoInitializeEx");
    const auto create = Entry<CoCreateInstanceCall>(com_, "CoCreateInstance");
    if (initialize == nullptr || create == nullptr) {
        return false;
    }
    // S_FALSE: already started on this thread (the open dialog starts it), which counts too.
    const HRESULT started = initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // RPC_E_CHANGED_MODE means that COM already runs on this thread in another mode: it can be
    // used, but this call added nothing to balance, so comStarted_ stays false.
    comStarted_ = SUCCEEDED(started);
    if (!comStarted_ && started != RPC_E_CHANGED_MODE) {
        return false;
    }
    void* list = nullptr;
    if (FAILED(
            create(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &list)) ||
        list == nullptr) {
        return false;
    }
    list_ = static_cast<ITaskbarList3*>(list);
    return SUCCEEDED(list_->HrInit());
}

void TaskbarProgress::GiveUp() {
    if (list_ != nullptr) {
        if (showing_ && IsWindow(window_)) {
            list_->SetProgressState(window_, TBPF_NOPROGRESS);
        }
        // The order matters: the object goes before COM is shut down, and the library last, as
        // CoUninitialize is looked up in it.
        list_->Release();
        list_ = nullptr;
    }
    showing_ = false;
    if (comStarted_) {
        if (const auto uninitialize = Entry<CoUninitializeCall>(com_, "CoUninitialize")) {
            uninitialize();
        }
        comStarted_ = false;
    }
    if (com_ != nullptr) {
        FreeLibrary(com_);
        com_ = nullptr;
    }
}

bool TaskbarProgress::Show(int percent) {
    if (percent < 0 && !showing_) {
        return false;  // nothing shown, nothing to take back
    }
    if (!tried_ && !Start()) {
        GiveUp();
    }
    if (list_ == nullptr || window_ == nullptr) {
        return false;
    }
    HRESULT result = S_OK;
    if (percent < 0) {
        result = list_->SetProgressState(window_, TBPF_NOPROGRESS);
        showing_ = false;
    } else {
        // The state is set once a run: Show(10) sets state and value, Show(20) the value alone,
        // Show(-1) clears the state.
        if (!showing_) {
            result = list_->SetProgressState(window_, TBPF_NORMAL);
            showing_ = SUCCEEDED(result);
        }
        if (SUCCEEDED(result)) {
            result = list_->SetProgressValue(window_, static_cast<ULONGLONG>(percent), 100);
        }
    }
    if (FAILED(result)) {
        GiveUp();
        return false;
    }
    return true;
}
