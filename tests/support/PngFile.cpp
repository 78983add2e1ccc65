// A PNG with straight alpha, written by the system's encoder.
#include "PngFile.h"

#include "ComRef.h"

#include <wincodec.h>

// The && chain stops at the first step that fails, so false means some step failed without saying
// which. The path is widened one char to one wchar_t.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels) {
    std::wstring file(path.begin(), path.end());
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapEncoder> encoder;
    ComRef<IWICBitmapFrameEncode> frame;
    // On little-endian memory each 0xAARRGGBB pixel is stored as the bytes BB GG RR AA, which is
    // the BGRA order this format names.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // For example, width 100 gives 400 bytes per row, and WritePixels is told the whole buffer is
    // stride * height bytes.
    UINT stride = width * 4;
    // SetPixelFormat may replace the format with the nearest one the encoder supports, so the GUID
    // is checked again before the pixels are written in BGRA layout.
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory.Out()))) &&
           SUCCEEDED(factory->CreateStream(stream.Out())) &&
           SUCCEEDED(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE)) &&
           SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out())) &&
           SUCCEEDED(encoder->Initialize(stream.Ptr, WICBitmapEncoderNoCache)) &&
           SUCCEEDED(encoder->CreateNewFrame(frame.Out(), nullptr)) &&
           SUCCEEDED(frame->Initialize(nullptr)) && SUCCEEDED(frame->SetSize(width, height)) &&
           SUCCEEDED(frame->SetPixelFormat(&format)) &&
           IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
           SUCCEEDED(
               frame->WritePixels(height, stride, stride * height,
                                  reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels.data())))) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}
