// Skin images, decoded by the system's imaging components into premultiplied BGRA.
#include "DesktopWindow.h"

#include <wincodec.h>

#include <cstring>
#include <string>

namespace {

// The longest path Windows opens; longer texts are refused before any conversion.
constexpr size_t MaxPathChars = 32767;

template <typename T> struct ComRef {
    T* Ptr = nullptr;
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (Ptr) Ptr->Release();
    }
    T** Out() { return &Ptr; }
    T* operator->() const { return Ptr; }
};

// COM for this call; a thread already in the other model keeps it, which WIC accepts too.
struct ComScope {
    HRESULT Result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~ComScope() {
        if (SUCCEEDED(Result)) CoUninitialize();
    }
};

std::wstring WidePath(const char* path) {
    size_t length = path ? strnlen(path, MaxPathChars + 1) : 0;
    if (length == 0 || length > MaxPathChars) return {};
    int count = MultiByteToWideChar(CP_ACP, 0, path, int(length), nullptr, 0);
    std::wstring wide(size_t(count), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, int(length), wide.data(), count);
    return wide;
}

bool FitsLayer(UINT width, UINT height) {
    return width > 0 && height > 0 && width <= UINT(MaxLayerSide) && height <= UINT(MaxLayerSide);
}

} // namespace

Dib DecodeImage(const char* path) {
    std::wstring file = WidePath(path);
    if (file.empty()) return {};
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICBitmapSource> pixels;
    UINT width = 0;
    UINT height = 0;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out()))) ||
        FAILED(factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, decoder.Out())) ||
        FAILED(decoder->GetFrame(0, frame.Out())) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, frame.Ptr, pixels.Out())) ||
        FAILED(pixels->GetSize(&width, &height)) || !FitsLayer(width, height))
        return {};
    Dib image = CreateDib(int(width), int(height));
    UINT stride = width * sizeof(uint32_t);
    if (!image || FAILED(pixels->CopyPixels(nullptr, stride, stride * height,
                                            reinterpret_cast<BYTE*>(image.Bits))))
        return {};
    return image;
}
