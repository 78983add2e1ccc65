// Image files as the system's imaging components read them, for the stand-ins that look at
// a skin: its path as Windows opens it, and its first frame.
#pragma once

#include "ComRef.h"
#include "WidePath.h"

#include <wincodec.h>

// The first frame of the image in file, on a thread with COM initialised. Null when it
// opens; else what stood in the way, in a few words, and result says more.
inline const char* OpenImageFrame(const std::wstring& file, ComRef<IWICBitmapFrameDecode>& frame,
                                  HRESULT& result) {
    ComRef<IWICImagingFactory> factory;
    ComRef<IWICBitmapDecoder> decoder;
    result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out()));
    if (FAILED(result)) return "no imaging components";
    result = factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.Out());
    if (FAILED(result)) return "not an image the system can read";
    result = decoder->GetFrame(0, frame.Out());
    return FAILED(result) ? "a damaged image" : nullptr;
}
