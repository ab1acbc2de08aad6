// Graphics adapter calls of the Windows layer (dxgi.dll): the factory, its
// adapters and their descriptions. Each COM object is wrapped so that
// destroying the wrapper is its Release.
#include "win/windows/windows_os.h"

#include <dxgi.h>

#include <cstring>

namespace zt::win::os {

// get_desc1 copies the description as raw bytes by the size of its own array, so both arrays must
// be equally large.
static_assert(sizeof(AdapterDesc1::description) == sizeof(DXGI_ADAPTER_DESC1::Description));
static_assert(kDxgiAdapterFlagSoftware == DXGI_ADAPTER_FLAG_SOFTWARE);
// enum_adapters1 passes DXGI's codes through unchanged, and this one marks the end of the adapter
// list for callers that count the index up from 0.
static_assert(kDxgiErrorNotFound == static_cast<HResult>(DXGI_ERROR_NOT_FOUND));

namespace {

// Takes over the one reference it is given without adding another, so the pointer must be non-null
// and must not be released elsewhere.
class WindowsAdapter final : public DxgiAdapter1 {
public:
    explicit WindowsAdapter(IDXGIAdapter1* adapter) : adapter_(adapter) {}
    ~WindowsAdapter() override { adapter_->Release(); }

    HResult get_desc1(AdapterDesc1* desc) override {
        // The description is read into a local first, so a failed call leaves the caller's
        // structure untouched.
        DXGI_ADAPTER_DESC1 d{};
        HRESULT hr = adapter_->GetDesc1(&d);
        if (FAILED(hr)) return hr;
        *desc = AdapterDesc1{};
        std::memcpy(desc->description, d.Description, sizeof desc->description);
        // Ends the text even if the system filled every unit, at the cost of the last character.
        desc->description[std::size(desc->description) - 1] = u'\0';
        desc->vendor_id = d.VendorId;
        desc->device_id = d.DeviceId;
        desc->sub_sys_id = d.SubSysId;
        desc->revision = d.Revision;
        desc->dedicated_video_memory = d.DedicatedVideoMemory;
        desc->dedicated_system_memory = d.DedicatedSystemMemory;
        desc->shared_system_memory = d.SharedSystemMemory;
        desc->adapter_luid.low_part = d.AdapterLuid.LowPart;
        desc->adapter_luid.high_part = d.AdapterLuid.HighPart;
        desc->flags = d.Flags;
        return hr;
    }

private:
    IDXGIAdapter1* adapter_;
};

class WindowsFactory final : public DxgiFactory1 {
public:
    explicit WindowsFactory(IDXGIFactory1* factory) : factory_(factory) {}
    ~WindowsFactory() override { factory_->Release(); }

    HResult enum_adapters1(uint32_t index, std::unique_ptr<DxgiAdapter1>* adapter) override {
        IDXGIAdapter1* a = nullptr;
        HRESULT hr = factory_->EnumAdapters1(index, &a);
        // A success code with no object is turned into a failure, so a wrapper is not built around
        // null, which its destructor would call through.
        if (FAILED(hr) || a == nullptr) return FAILED(hr) ? hr : kEFail;
        // If the allocation throws, no wrapper owns the adapter yet, so its reference is released
        // here before the exception goes on.
        try {
            *adapter = std::make_unique<WindowsAdapter>(a);
        } catch (...) {
            a->Release();
            throw;
        }
        return hr;
    }

    // Turns false once the system's adapters have changed since the factory was made; a new
    // factory is then needed to see the current set.
    bool is_current() override { return factory_->IsCurrent() != FALSE; }

private:
    IDXGIFactory1* factory_;
};

}  // namespace

HResult WindowsOs::create_dxgi_factory1(std::unique_ptr<DxgiFactory1>* factory) {
    IDXGIFactory1* f = nullptr;
    // The new factory arrives with one reference, which passes to the wrapper below, or is
    // released by hand if building the wrapper throws.
    HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&f));
    if (FAILED(hr) || f == nullptr) return FAILED(hr) ? hr : kEFail;
    try {
        *factory = std::make_unique<WindowsFactory>(f);
    } catch (...) {
        f->Release();
        throw;
    }
    return hr;
}

}  // namespace zt::win::os
