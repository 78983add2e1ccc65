// starter.dll: the shell's settings store on an INI file, fonts from their descriptions,
// the picture record and a file test.
#include "st_api.h"
#include "ConsoleReport.h"
#include "Defaults.h"
#include "IniStore.h"
#include "TextStore.h"
#include "ValueFormat.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

using Edit = std::function<bool(std::string&)>;

// One open-use-close run of the store.
struct Store {
    std::string Text;    // the file as read at open, with this run's edits
    std::string Section; // chosen by FindSection
    bool Writing = false;
    // Replayed at close on the file as it is then, so that whatever changed it meanwhile
    // is kept.
    std::vector<Edit> Edits;
};

// What a ConfigHandle holds. Only stores listed in LiveStores are touched, so a handle that
// was never opened, holds garbage, or copies a closed one reads as not open.
struct HandleData {
    DWORD Magic;
    Store* Owner;
};
static_assert(sizeof(HandleData) <= sizeof(ConfigHandle));
constexpr DWORD HandleMagic = 0x31474643; // "CFG1"

std::mutex StoresLock;
std::set<Store*> LiveStores;

void WriteHandle(ConfigHandle* handle, Store* owner) {
    HandleData data{HandleMagic, owner};
    std::memset(handle->Data, 0, sizeof handle->Data);
    std::memcpy(handle->Data, &data, sizeof data);
}

HandleData ReadHandle(const ConfigHandle* handle) {
    HandleData data;
    std::memcpy(&data, handle->Data, sizeof data);
    return data;
}

Store* StoreOf(const ConfigHandle* handle) {
    if (!handle) return nullptr;
    HandleData data = ReadHandle(handle);
    std::lock_guard<std::mutex> lock(StoresLock);
    return data.Magic == HandleMagic && LiveStores.count(data.Owner) ? data.Owner : nullptr;
}

std::unique_ptr<Store> TakeStore(ConfigHandle* handle) {
    if (!handle) return nullptr;
    HandleData data = ReadHandle(handle);
    WriteHandle(handle, nullptr);
    std::lock_guard<std::mutex> lock(StoresLock);
    if (data.Magic != HandleMagic || !LiveStores.erase(data.Owner)) return nullptr;
    return std::unique_ptr<Store>(data.Owner);
}

void AttachStore(ConfigHandle* handle, std::unique_ptr<Store> store) {
    std::lock_guard<std::mutex> lock(StoresLock);
    LiveStores.insert(store.get());
    WriteHandle(handle, store.release());
}

// A file that cannot be read opens for writing all the same: the close reads it again and
// writes only if it can read it then.
BOOL OpenStore(DWORD source, ConfigHandle* handle, bool writing) {
    if (!handle) return FALSE;
    WriteHandle(handle, nullptr);
    const char* path = PathOfSource(source);
    auto store = std::make_unique<Store>();
    if (!path || (LoadIniFile(path, store->Text) != IniLoad::Read && !writing)) return FALSE;
    store->Writing = writing;
    AttachStore(handle, std::move(store));
    return TRUE;
}

// Applies the edit to the run's text at once, and keeps it for the close when it applies.
void AddEdit(Store* store, Edit edit) {
    if (edit(store->Text)) store->Edits.push_back(std::move(edit));
}

bool FindValue(const ConfigHandle* handle, const char* key, std::string& value) {
    Store* store = StoreOf(handle);
    return store && FindIniValue(store->Text, store->Section.c_str(), key, value);
}

// Whether key holds a value that parse reads. One that it cannot read is reported, with what
// the caller uses instead, since the plug-in never says so.
template <typename Parse>
bool ParseValue(const ConfigHandle* handle, const char* key, Parse parse, const char* kind,
                const std::string& used) {
    std::string text;
    if (!FindValue(handle, key, text)) return false;
    if (parse(text)) return true;
    ReportLine("starter: [" + StoreOf(handle)->Section + "] " + key + ": \"" + text + "\" is not " +
               kind + "; " + used + " is used");
    return false;
}

// Our layout of the FontRecord bytes: the description read from the store and the font
// made from it.
struct FontLayout {
    char Face[LF_FACESIZE]; // empty: no description, GetFontHandle gives the fallback
    int PointSize;
    BOOL Bold;
    BOOL Italic;
    HFONT Created; // the font GetFontHandle made: FreeFont never deletes a fallback
    HFONT Handle;
    DWORD Reserved;
};
static_assert(sizeof(FontLayout) == sizeof(FontRecord));
static_assert(offsetof(FontLayout, PointSize) == 32);
static_assert(offsetof(FontLayout, Bold) == 36);
static_assert(offsetof(FontLayout, Italic) == 40);
static_assert(offsetof(FontLayout, Created) == 44);
static_assert(offsetof(FontLayout, Handle) == offsetof(FontRecord, Handle));

// A font, or a rectangle, missing from the section reads as what makes the section's window
// readable: these are the keys of its font, skin and default text.
constexpr char FontKey[] = "Font";
constexpr char SkinKey[] = "Skin";
constexpr char TextKey[] = "DefaultText";
// The service the section looks up, and the one of them that answers with IPv4 only.
constexpr char LookupKey[] = "Lookup Method";
constexpr int IPv4OnlyLookup = 1;
// As wide as any address of its kind that a lookup shows.
constexpr char WidestIPv4[] = "888.888.888.888";
constexpr char WidestIPv6[] = "DDDD:DDDD:DDDD:DDDD:DDDD:DDDD:DDDD:DDDD";

// Read quietly: a font the section cannot read is reported where it is read for itself.
FontDescription ReadFont(const ConfigHandle* handle, const char* key) {
    std::string text;
    FontDescription description;
    return FindValue(handle, key, text) && ParseFont(text, description) ? description
                                                                        : DefaultFont();
}

FontLayout LayoutOf(const FontDescription& description) {
    FontLayout layout{};
    description.Face.copy(layout.Face, sizeof layout.Face - 1);
    layout.PointSize = description.PointSize;
    layout.Bold = description.Bold;
    layout.Italic = description.Italic;
    return layout;
}

FontLayout LoadFont(const FontRecord* font) {
    FontLayout layout;
    std::memcpy(&layout, font, sizeof layout);
    layout.Face[LF_FACESIZE - 1] = '\0';
    return layout;
}

void StoreFont(FontRecord* font, const FontLayout& layout) {
    std::memcpy(font, &layout, sizeof layout);
}

// Grayscale anti-aliasing: the window library draws text with alpha, which ClearType's
// coloured fringes would spoil.
HFONT CreateDescribedFont(const FontLayout& font) {
    if (!font.Face[0] || font.PointSize < 1 || font.PointSize > MaxPointSize) return nullptr;
    return CreateFontA(FontHeightOf(font.PointSize), 0, 0, 0, font.Bold ? FW_BOLD : FW_NORMAL,
                       font.Italic ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, font.Face);
}

int CALLBACK NoteFace(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool FaceInstalled(HDC dc, const char* face) {
    LOGFONTA wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(wanted.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExA(dc, &wanted, NoteFace, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

// GDI makes a font of any face, putting another in place of one that is not installed: the
// user who named it is told which.
void ReportMissingFace(const FontLayout& font) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return;
    if (!FaceInstalled(dc, font.Face)) {
        HGDIOBJ previous = SelectObject(dc, font.Created);
        char used[LF_FACESIZE] = "";
        GetTextFaceA(dc, LF_FACESIZE, used);
        SelectObject(dc, previous);
        ReportLine(std::string("starter: font face \"") + font.Face + "\" does not exist; \"" +
                   used + "\" is used instead");
    }
    DeleteDC(dc);
}

// The widest address the section's lookup can show: IPv6 unless its service has none.
const char* WidestAddress(const ConfigHandle* handle) {
    std::string text;
    int lookup = 0;
    bool ipv4Only =
        FindValue(handle, LookupKey, text) && ParseInt(text, lookup) && lookup == IPv4OnlyLookup;
    return ipv4Only ? WidestIPv4 : WidestIPv6;
}

// The skin's own size, else room for an address or the default text in the section's font.
RECT DefaultArea(const ConfigHandle* handle) {
    std::string skin, text;
    SIZE size;
    if (FindValue(handle, SkinKey, skin) && ImageSize(skin, size)) return {0, 0, size.cx, size.cy};
    FindValue(handle, TextKey, text);
    HFONT font = CreateDescribedFont(LayoutOf(ReadFont(handle, FontKey)));
    RECT area = AreaForTexts(font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)),
                             {WidestAddress(handle), text});
    if (font) DeleteObject(font);
    return area;
}

} // namespace

BOOL OpenCFGText(const std::string& text, ConfigHandle* handle) {
    if (!handle) return FALSE;
    auto store = std::make_unique<Store>();
    store->Text = text;
    AttachStore(handle, std::move(store));
    return TRUE;
}

BOOL __stdcall OpenCFGr(DWORD source, ConfigHandle* handle) {
    return OpenStore(source, handle, false);
}

BOOL __stdcall OpenCFGw(DWORD source, ConfigHandle* handle) {
    return OpenStore(source, handle, true);
}

BOOL __stdcall FindSection(const char* section, BOOL create, ConfigHandle* handle) {
    Store* store = StoreOf(handle);
    if (!store || !section) return FALSE;
    store->Section = section;
    if (create && store->Writing) {
        AddEdit(store, [name = store->Section](std::string& text) {
            return AddIniSection(text, name.c_str());
        });
    }
    return HasIniSection(store->Text, section);
}

BOOL __stdcall GetCFGBool(const char* key, BOOL fallback, ConfigHandle* handle) {
    BOOL value = FALSE;
    auto parse = [&](const std::string& text) { return ParseBool(text, value); };
    return ParseValue(handle, key, parse, "yes or no", FormatBool(fallback)) ? value : fallback;
}

int __stdcall GetCFGInt(const char* key, int fallback, ConfigHandle* handle) {
    int value = 0;
    auto parse = [&](const std::string& text) { return ParseInt(text, value); };
    return ParseValue(handle, key, parse, "a whole number within 32 bits", std::to_string(fallback))
               ? value
               : fallback;
}

DWORD __stdcall GetCFGHex(const char* key, DWORD fallback, ConfigHandle* handle) {
    DWORD value = 0;
    auto parse = [&](const std::string& text) { return ParseHex(text, value); };
    return ParseValue(handle, key, parse, "a colour RRGGBB", FormatColor(fallback)) ? value
                                                                                    : fallback;
}

// size counts the characters without the terminating zero, so buffer holds size + 1.
void __stdcall GetCFGString(const char* key, const char* fallback, char* buffer, int size,
                            ConfigHandle* handle) {
    if (!buffer || size < 0) return;
    std::string text;
    if (!FindValue(handle, key, text) && fallback) text = fallback;
    const char* value = text.c_str();
    size_t length = strnlen(value, static_cast<size_t>(size));
    std::memcpy(buffer, value, length);
    buffer[length] = '\0';
}

void __stdcall GetCFGFont(const char* key, FontRecord* font, ConfigHandle* handle) {
    if (!font) return;
    FontDescription description, fallback = DefaultFont();
    auto parse = [&](const std::string& text) { return ParseFont(text, description); };
    bool read =
        ParseValue(handle, key, parse, "a font Face,PointSize,Bold,Italic", FormatFont(fallback));
    StoreFont(font, LayoutOf(read ? description : fallback));
}

void __stdcall GetCFGPoint(const char* key, POINT* point, ConfigHandle* handle) {
    int fields[2];
    auto parse = [&](const std::string& text) { return ParseInts(text, fields, 2); };
    if (!point) return;
    POINT fallback = DefaultPoint();
    if (ParseValue(handle, key, parse, "a point X,Y", FormatPoint(fallback)))
        *point = {fields[0], fields[1]};
    else
        *point = fallback;
}

void __stdcall GetCFGRect(const char* key, RECT* rect, ConfigHandle* handle) {
    int fields[4];
    auto parse = [&](const std::string& text) { return ParseInts(text, fields, 4); };
    if (!rect) return;
    RECT fallback = DefaultArea(handle);
    if (ParseValue(handle, key, parse, "a rectangle Left,Top,Right,Bottom", FormatRect(fallback)))
        *rect = {fields[0], fields[1], fields[2], fields[3]};
    else
        *rect = fallback;
}

void __stdcall SetCFGPoint(const char* key, const POINT* point, ConfigHandle* handle) {
    Store* store = StoreOf(handle);
    if (!store || !store->Writing || !key || !point) return;
    AddEdit(store, [section = store->Section, name = std::string(key),
                    value = FormatPoint(*point)](std::string& text) {
        return SetIniValue(text, section.c_str(), name.c_str(), value);
    });
}

void __stdcall CloseCFGr(ConfigHandle* handle) {
    TakeStore(handle);
}

// The second argument has no use here.
void __stdcall CloseCFGw(DWORD source, int, ConfigHandle* handle) {
    std::unique_ptr<Store> store = TakeStore(handle);
    if (!store || store->Edits.empty()) return;
    UpdateIniFile(PathOfSource(source), [&](std::string& text) {
        return std::all_of(store->Edits.begin(), store->Edits.end(),
                           [&](const Edit& edit) { return edit(text); });
    });
}

void __stdcall CheckInt(int* value, int minimum, int maximum, int fallback) {
    if (!value || minimum > maximum) return;
    if (*value < minimum || *value > maximum) *value = std::clamp(fallback, minimum, maximum);
}

HFONT __stdcall GetFontHandle(FontRecord* font, HFONT fallback) {
    if (!font) return fallback;
    FontLayout layout = LoadFont(font);
    layout.Created = CreateDescribedFont(layout);
    if (layout.Created) ReportMissingFace(layout);
    layout.Handle = layout.Created ? layout.Created : fallback;
    StoreFont(font, layout);
    return layout.Handle;
}

void __stdcall FreeFont(FontRecord* font) {
    if (!font) return;
    FontLayout layout = LoadFont(font);
    if (layout.Handle && layout.Handle == layout.Created &&
        GetObjectType(layout.Handle) == OBJ_FONT)
        DeleteObject(layout.Handle);
    layout.Handle = layout.Created = nullptr;
    StoreFont(font, layout);
}

// The module never loads a picture, so there is nothing to release.
void __stdcall FreePicture(PictureRecord* picture) {
    if (picture) std::memset(picture, 0, sizeof *picture);
}

// Stateless: the get thread calls it too.
BOOL __stdcall FileExists(const char* path) {
    if (!path) return FALSE;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
