// Skin images, decoded by the system's imaging components into premultiplied BGRA.
#include "DesktopWindow.h"
#include "ConsoleReport.h"
#include "ImageFile.h"

#include <cstdio>
#include <string>

namespace {

// A zero side is refused as well as one above MaxLayerSide, so CreateDib below is never asked for
// an empty image; the cap applies to each side on its own, not to the area.
bool FitsLayer(UINT width, UINT height) {
    return width > 0 && height > 0 && width <= UINT(MaxLayerSide) && height <= UINT(MaxLayerSide);
}

// The words come first and the HRESULT follows as eight hex digits after "0x"; snprintf cuts a
// text longer than the 80-byte buffer rather than writing past it.
std::string ErrorText(const char* what, HRESULT result) {
    char text[80];
    snprintf(text, sizeof text, "%s (error 0x%08lX)", what, static_cast<unsigned long>(result));
    return text;
}

// Why the file at path cannot be an image, before any decoder is asked.
const char* FileProblem(const std::wstring& file) {
    // WidePath returns empty both for a null or empty path and for one over MaxPathChars, so one
    // message covers both; a missing file or a folder then gets its own words instead of a
    // decoder's error.
    if (file.empty()) return "no path, or one longer than Windows opens";
    DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "no such file";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder, not a file";
    return nullptr;
}

} // namespace

Dib DecodeImage(const char* path, std::string* why) {
    std::string ignored;
    // A caller that wants no reason passes null; problem then refers to a local that is thrown
    // away, so each failure path below can assign it without a check.
    std::string& problem = why ? *why : ignored;
    std::wstring file = WidePath(path);
    if (const char* fileProblem = FileProblem(file)) {
        problem = fileProblem;
        return {};
    }
    // com is declared before frame and pixels, so it is destroyed after them and COM stays
    // initialised until both references have been released.
    ComScope com;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICBitmapSource> pixels;
    UINT width = 0;
    UINT height = 0;
    HRESULT result = S_OK;
    if (const char* frameProblem = OpenImageFrame(file, frame, result)) {
        problem = ErrorText(frameProblem, result);
        return {};
    }
    // Conversion to premultiplied 32-bit BGRA comes first, so the size read and the copy below
    // both work on the converted source at four bytes a pixel, the DIB's layout.
    if (FAILED(result = WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, frame.Ptr,
                                               pixels.Out())) ||
        FAILED(result = pixels->GetSize(&width, &height))) {
        problem = ErrorText("a damaged image", result);
        return {};
    }
    if (!FitsLayer(width, height)) {
        problem = "larger than " + std::to_string(MaxLayerSide) + " pixels a side";
        return {};
    }
    Dib image = CreateDib(int(width), int(height));
    // Rows are copied packed: a width of 300 gives a stride of 1200 bytes, and the buffer size
    // passed is stride times height.
    UINT stride = width * sizeof(uint32_t);
    if (!image || FAILED(result = pixels->CopyPixels(nullptr, stride, stride * height,
                                                     reinterpret_cast<BYTE*>(image.Bits)))) {
        // One branch serves both failures, so it tells a DIB that could not be made apart from a
        // copy that failed.
        problem = image ? ErrorText("a damaged image", result) : "out of memory";
        return {};
    }
    return image;
}

Dib DecodeSkin(const char* path) {
    std::string why;
    Dib image = DecodeImage(path, &why);
    // Only a named path is reported; a null or empty path fails without a line on the console.
    if (!image && path && *path)
        ReportLine(std::string("KestruneEx: skin \"") + path + "\" not loaded: " + why);
    return image;
}
