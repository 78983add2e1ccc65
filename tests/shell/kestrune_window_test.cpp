// The desktop-window library stand-in: the composed picture (text alpha, shadow, skins),
// lifetime and reference counts, the window's messages, and drawing from another thread.
#include "DesktopWindow.h"
#include "PngFile.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A message of the tests' own that only ClientProc answers, with ProbeAnswer, so a test can tell
// whether messages still reach the client or the library now answers them alone.
constexpr UINT ProbeMessage = WM_USER + 7;
constexpr LRESULT ProbeAnswer = 0x5EED;
// Text and shadow colours differ in every channel, so a pixel's exact value tells which of the two
// it is: Opaque(TextColor) is 0xFFC8280A and Opaque(ShadowColor) is 0xFF0A14FA.
constexpr COLORREF TextColor = RGB(200, 40, 10);
constexpr COLORREF ShadowColor = RGB(10, 20, 250);
constexpr UINT CenteredText = DT_CENTER | DT_VCENTER;
// A layer made with these flags answers WM_NCHITTEST with HTCAPTION where it lies, as
// DragFlagMakesTheLayerACaption checks, and so can be dragged by the mouse.
constexpr int DragFlags = LAYER_VISIBLE | LAYER_DRAGS;
// Bounds every PumpUntil and every wait for a helper thread, so a library that never answers fails
// its test instead of hanging the run.
constexpr DWORD WaitMs = 5000;

// Every message ClientProc has seen, in order. SetUp empties it, and tests empty it again just
// before the step whose messages they check, so older messages cannot satisfy ClientGot.
std::vector<UINT> clientMessages;
RECT rectAtExitSizeMove; // where the window was when the client heard its move had ended

// Records the message before anything else, so ClientGot also sees the messages that end up in
// DefWindowProcA.
LRESULT CALLBACK ClientProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    clientMessages.push_back(message);
    // Taken at the moment the client hears of the move's end, so a test can compare it with where
    // the window finally lies.
    if (message == WM_EXITSIZEMOVE) GetWindowRect(hwnd, &rectAtExitSizeMove);
    if (message == ProbeMessage) return ProbeAnswer;
    // Right clicks are the client's own, as the plug-in's menu is.
    if (message == WM_RBUTTONUP || message == WM_NCRBUTTONUP) return 1;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A linear search of everything recorded since the last clear; order and repeats do not matter.
bool ClientGot(UINT message) {
    for (UINT got : clientMessages)
        if (got == message) return true;
    return false;
}

// Each round dispatches everything queued, then asks done, then sleeps 5 ms, for at most WaitMs;
// false means done never held. The tick difference is unsigned, so it stays right across the
// counter's wrap. Because the queue is emptied before the first check, a done that is already true
// still flushes what has been posted, which WindowOffScreenComesIntoViewOnceItHasItsSize relies
// on.
template <typename Done> bool PumpUntil(Done done) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < WaitMs;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done()) return true;
        Sleep(5);
    }
    return false;
}

// A window held as the plug-in holds it: one reference of its own, destroyed at the end.
struct Window {
    IDesktopWindow* Object;
    const IDesktopWindowVtbl* Slots;

    // zOrder 2, 1 and 0 give a topmost, a normal and a bottom window, as
    // ZOrderChoosesTopmostOrBottom shows. The AddRef is the client reference: right after creation
    // the count is 1, the window's own, and AddRef makes it 2.
    explicit Window(int zOrder = 1, int x = 100, int y = 100)
        : Object(CreateKestruneWND(x, y, 0, zOrder, 9, ClientProc, 0, 0)),
          Slots(Object ? Object->lpVtbl : nullptr) {
        if (Object) Slots->AddRef(Object);
    }
    // The window goes while the client reference still holds the object, and only then is that
    // reference dropped; ReferencesCountAndDestroyFreesTheLayers shows the object outlives its
    // window and reaches zero on that last Release.
    ~Window() {
        if (!Object) return;
        if (HWND hwnd = Handle()) DestroyWindow(hwnd);
        Slots->Release(Object);
    }
    // Null once the window has been destroyed.
    HWND Handle() const { return Slots->GetHandle(Object); }
    SIZE Size() const {
        RECT bounds = {};
        GetWindowRect(Handle(), &bounds);
        return {bounds.right - bounds.left, bounds.bottom - bounds.top};
    }
    // The base layer and a text layer over all of it, as the plug-in makes them.
    int MakeLayers(int width, int height) {
        // The base layer gives the window its size, within the bounds
        // BaseLayerSizesTheWindowWithinBounds checks; the returned index of the text layer is what
        // ShowText and LockLayer take.
        Slots->CreateLayer(Object, LAYER_BASE, 0, 0, width, height, LAYER_VISIBLE, 0);
        return Slots->CreateLayer(Object, LAYER_TEXT, 0, 0, width, height, DragFlags, 0);
    }
    // The four steps come in order: text drawn on the locked surface's DC shows only after the
    // unlock and the Redraw that composes it. Each lock starts the layer afresh, so only this text
    // is left (EachLockShowsOnlyTheNewestText). A shadow of 0 draws none, and -1 draws one a pixel
    // right of and below the text.
    void ShowText(int layer, const char* text, RECT box, HFONT font, UINT format = CenteredText,
                  int shadow = 0) {
        LayerSurface* surface = Slots->LockLayer(Object, layer);
        Slots->DrawLayerText(Object, surface->Dc, text, &box, font, format, TextColor, shadow,
                             ShadowColor);
        Slots->UnlockLayer(Object, surface);
        Slots->Redraw(Object);
    }
};

// Where GDI itself puts the ink of centred text, drawn alone on a bitmap of the box's size.
RECT GdiInk(const char* text, RECT box, HFONT font) {
    // The bitmap is the box's size, so the box must start at 0,0.
    Dib mask = CreateDib(box.right, box.bottom);
    HGDIOBJ previous = SelectObject(mask.Dc, font);
    SetTextColor(mask.Dc, RGB(255, 255, 255));
    SetBkMode(mask.Dc, TRANSPARENT);
    // DT_VCENTER takes effect only with DT_SINGLELINE, so the flag is added to centre the way the
    // library's centred text is measured.
    DrawTextA(mask.Dc, text, -1, &box, CenteredText | DT_SINGLELINE);
    SelectObject(mask.Dc, previous);
    // Drawing may be batched; the flush makes sure the text is in the bits before they are read.
    GdiFlush();
    // Starts inverted, so the first inked pixel sets all four sides: ink at x 40, y 12 alone gives
    // {40, 12, 41, 13}. Without ink it stays inverted, an empty rectangle.
    RECT ink = {box.right, box.bottom, 0, 0};
    for (int y = 0; y < mask.Height; ++y)
        for (int x = 0; x < mask.Width; ++x)
            if (mask.Bits[y * mask.Width + x] & 0xFFFFFF)
                ink = {std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y),
                       std::max<LONG>(ink.right, x + 1), std::max<LONG>(ink.bottom, y + 1)};
    return ink;
}

// A composed picture, row by row, each pixel as 0xAARRGGBB with the colours premultiplied by
// alpha, as the checks on 0x80008000 and on channels never above alpha show.
struct Picture {
    std::vector<uint32_t> Pixels;
    int Width = 0;
    int Height = 0;
    // x and y must lie inside the picture.
    uint32_t At(int x, int y) const { return Pixels[size_t(y) * Width + x]; }
    uint32_t Alpha(int x, int y) const { return At(x, y) >> 24; }
    // Clear pixels: alpha 0 lets the mouse through, ClearPixel takes it.
    bool Drawn(int x, int y) const { return At(x, y) != ClearPixel && At(x, y) != 0; }
    // Columns left up to, but not including, right, over the full height.
    bool AnyDrawn(int left, int right) const { return AnyDrawnIn({left, 0, right, Height}); }
    bool AnyDrawnIn(RECT area) const {
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                if (Drawn(x, y)) return true;
        return false;
    }
    // Pixels inside box take the mouse, and all others let it through.
    void ExpectMouseOnlyIn(RECT box) const {
        int wrong = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
                if (inside != (Alpha(x, y) != 0) && ++wrong < 4)
                    ADD_FAILURE() << x << "," << y
                                  << (inside ? " lets the mouse through" : " takes the mouse");
            }
        EXPECT_EQ(wrong, 0);
    }
    // Same inverted start as GdiInk: nothing drawn leaves {Width, Height, 0, 0}, which IsRectEmpty
    // takes as empty.
    RECT DrawnBounds() const {
        RECT bounds = {Width, Height, 0, 0};
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                if (Drawn(x, y))
                    bounds = {std::min<LONG>(bounds.left, x), std::min<LONG>(bounds.top, y),
                              std::max<LONG>(bounds.right, x + 1),
                              std::max<LONG>(bounds.bottom, y + 1)};
        return bounds;
    }
};

// A failed copy is recorded as a test failure and yields an empty picture.
Picture Composed(const Window& window) {
    Picture picture;
    EXPECT_TRUE(CopyComposedPixels(window.Object, picture.Pixels, picture.Width, picture.Height));
    return picture;
}

uint32_t Opaque(COLORREF color) {
    // COLORREF keeps red in its low byte; this moves the channels to the picture's order with
    // alpha 255, so RGB(200, 40, 10) becomes 0xFFC8280A.
    return 0xFF000000u | GetRValue(color) << 16 | GetGValue(color) << 8 | GetBValue(color);
}

// Asks for ClearType, which the library must turn into grayscale smoothing.
struct Font {
    // A negative height asks for that character height in pixels.
    HFONT Handle = CreateFontA(-28, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0,
                               CLEARTYPE_QUALITY, 0, "Tahoma");
    ~Font() { DeleteObject(Handle); }
};

// The prefix keeps these files apart from others in the shared temporary folder.
std::string TempPath(const char* name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "kestrune_window_test_" + name;
}

// Whether `lower` comes after `upper` in the z-order of top-level windows.
bool IsBelow(HWND lower, HWND upper) {
    // Walks down the z-order from upper; it stops at the end of the list or after 10000 steps, and
    // false means lower was not met.
    HWND next = upper;
    for (int steps = 0; steps < 10000 && next; ++steps) {
        next = GetWindow(next, GW_HWNDNEXT);
        if (next == lower) return true;
    }
    return false;
}

class KestruneWindow : public testing::Test {
  protected:
    // Each test starts with no recorded messages and runs in a single-threaded COM apartment,
    // which TearDown ends.
    void SetUp() override {
        clientMessages.clear();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(KestruneWindow, NewWindowIsAHiddenLayeredToolPopupWithoutFrame) {
    Window window;
    ASSERT_TRUE(window.Object);
    HWND hwnd = window.Handle();
    LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    LONG extended = GetWindowLongA(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX));
    EXPECT_EQ(extended & (WS_EX_LAYERED | WS_EX_TOOLWINDOW), WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // Before any layer exists the window is one pixel square.
    EXPECT_EQ(window.Size().cx, 1);
    EXPECT_EQ(window.Size().cy, 1);
    EXPECT_TRUE(GetClassLongA(hwnd, GCL_STYLE) & CS_DBLCLKS);
    RECT bounds;
    GetWindowRect(hwnd, &bounds);
    EXPECT_EQ(bounds.left, 100);
    EXPECT_EQ(bounds.top, 100);
    EXPECT_GE(window.Slots->GetVersion(window.Object), KESTRUNE_MIN_VERSION);
    // Pointed somewhere first, so the check below sees that a refused QueryInterface really clears
    // the out pointer.
    void* object = &bounds;
    EXPECT_EQ(window.Slots->QueryInterface(window.Object, IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    window.Slots->Show(window.Object, 1);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // Showing must not take activation from whatever window has it.
    EXPECT_NE(GetActiveWindow(), hwnd);
}

TEST_F(KestruneWindow, VersionComesFromTheEnvironmentWhenSet) {
    struct Case {
        const char* Variable;
        DWORD Version;
    } cases[] = {
        {nullptr, 19210}, // the library's own
        {"19100", 19100}, // posing as an old library
        {"new", 19210},   // not a number: ignored
    };
    // The variable is read when a window is made, so each case sets it before making its own
    // window; the last line clears it for the tests that follow.
    for (const Case& c : cases) {
        SetEnvironmentVariableA("KESTRUNE_VERSION", c.Variable);
        Window window;
        ASSERT_TRUE(window.Object);
        EXPECT_EQ(window.Slots->GetVersion(window.Object), c.Version) << c.Variable;
    }
    SetEnvironmentVariableA("KESTRUNE_VERSION", nullptr);
}

// Clear pixels keep the least alpha there is, so that no pixel lets the mouse through.
TEST_F(KestruneWindow, TextIsOpaqueInTheGlyphsAndClearAroundThem) {
    Window window;
    Font font;
    int text = window.MakeLayers(200, 60);
    window.ShowText(text, "WM", {0, 0, 200, 60}, font.Handle);
    Picture picture = Composed(window);
    ASSERT_EQ(picture.Width, 200);
    ASSERT_EQ(picture.Height, 60);

    // full counts opaque pixels, partial the smoothed edges, i.e. pixels neither opaque nor clear.
    int full = 0;
    int partial = 0;
    for (uint32_t pixel : picture.Pixels) {
        uint32_t alpha = pixel >> 24;
        // Premultiplied: no channel above the alpha.
        for (int shift = 0; shift < 24; shift += 8)
            ASSERT_LE((pixel >> shift) & 0xFF, alpha);
        if (alpha == 255) {
            ++full;
            EXPECT_EQ(pixel, Opaque(TextColor));
        } else if (pixel != ClearPixel && pixel != 0) {
            ++partial;
        }
    }
    EXPECT_GT(full, 0);
    EXPECT_GT(partial, 0); // smoothed edges
    // Two letters centred both ways leave the edges empty.
    EXPECT_FALSE(picture.AnyDrawn(0, 30));
    EXPECT_FALSE(picture.AnyDrawn(170, 200));
    EXPECT_FALSE(picture.AnyDrawnIn({0, 0, 200, 8}));
    EXPECT_FALSE(picture.AnyDrawnIn({0, 52, 200, 60}));
}

// Only the box of the ink (shadow included), with a margin, takes the mouse; it follows the
// text, and a window with nothing drawn lets the mouse through everywhere.
TEST_F(KestruneWindow, OnlyTheBoxOfWhatIsDrawnTakesTheMouse) {
    struct Draw {
        const char* Text;
        UINT Format;
        int Shadow;
    } draws[] = {
        {"WM", CenteredText, 0},
        {"i", DT_LEFT | DT_VCENTER, -1},
        {"WWWWWWWWWWWWWWWWWWWW", CenteredText, 0}, // wider than its box: drawn smaller
        {"", CenteredText, 0},
    };
    Font font;
    Window window;
    int text = window.MakeLayers(300, 60);
    // One window serves every draw, so each check also shows that the mouse area of the draw
    // before it has gone.
    for (const Draw& draw : draws) {
        SCOPED_TRACE(draw.Text);
        window.ShowText(text, draw.Text, {0, 0, 300, 60}, font.Handle, draw.Format, draw.Shadow);
        Picture shown = Composed(window);
        RECT box = shown.DrawnBounds(), whole = {0, 0, 300, 60};
        // Nothing drawn, as with the empty text, means no pixel takes the mouse.
        if (*draw.Text) {
            ASSERT_FALSE(IsRectEmpty(&box));
            // The drawn box grown by HitMargin on every side, then cut back to the layer, is the
            // area expected to take the mouse.
            InflateRect(&box, HitMargin, HitMargin);
            IntersectRect(&box, &box, &whole);
        } else {
            box = {};
        }
        shown.ExpectMouseOnlyIn(box);
    }
}

TEST_F(KestruneWindow, ShadowLiesOnePixelRightAndDownUnderTheText) {
    Window window;
    Font font;
    int text = window.MakeLayers(200, 60);
    window.ShowText(text, "WM", {0, 0, 200, 60}, font.Handle);
    Picture plain = Composed(window);
    window.ShowText(text, "WM", {0, 0, 200, 60}, font.Handle, CenteredText, -1);
    Picture shaded = Composed(window);

    int shadowOnly = 0;
    // Starting at 1 keeps x-1 and y-1 inside the picture. A pixel is drawn in the shaded picture
    // exactly where plain text lies there or one pixel up and left; opaque text covers its shadow,
    // and where only an opaque text pixel's shadow falls, the shadow colour shows unmixed.
    for (int y = 1; y < plain.Height; ++y)
        for (int x = 1; x < plain.Width; ++x) {
            bool textHere = plain.Drawn(x, y);
            bool textUpLeft = plain.Drawn(x - 1, y - 1);
            EXPECT_EQ(shaded.Drawn(x, y), textHere || textUpLeft) << x << "," << y;
            if (plain.Alpha(x, y) == 255) {
                EXPECT_EQ(shaded.At(x, y), Opaque(TextColor));
            }
            if (!textHere && plain.Alpha(x - 1, y - 1) == 255) {
                EXPECT_EQ(shaded.At(x, y), Opaque(ShadowColor)) << x << "," << y;
                ++shadowOnly;
            }
        }
    // At least one pixel must show the shadow alone, or the loop above proves nothing.
    EXPECT_GT(shadowOnly, 0);
}

TEST_F(KestruneWindow, EachLockShowsOnlyTheNewestText) {
    Window window;
    Font font;
    int text = window.MakeLayers(300, 40);
    // Left-aligned first, then right-aligned: the left 100 columns must empty, proving the first
    // text did not survive the second lock.
    window.ShowText(text, "WWW", {0, 0, 300, 40}, font.Handle, DT_LEFT | DT_VCENTER);
    ASSERT_TRUE(Composed(window).AnyDrawn(0, 100));
    window.ShowText(text, "WWM", {0, 0, 300, 40}, font.Handle, DT_RIGHT | DT_VCENTER);
    Picture picture = Composed(window);
    EXPECT_FALSE(picture.AnyDrawn(0, 100));
    EXPECT_TRUE(picture.AnyDrawn(200, 300));
    // ShownText gives the text of the newest draw.
    EXPECT_EQ(ShownText(window.Object), "WWM");
}

// Each redraw composes only what changed: after any run of texts the picture is the one a
// new window makes of the last text alone.
TEST_F(KestruneWindow, RedrawsShowWhatANewWindowShowsOfTheLastText) {
    struct Draw {
        const char* Text;
        RECT Box;
        UINT Format;
        int Shadow;
    } draws[] = {
        {"WWWWWWWWWWWW", {0, 0, 300, 60}, CenteredText, -1}, // wide, shadowed
        {"i", {0, 0, 300, 60}, CenteredText, 0},             // narrow, inside the last
        {"WM", {200, 0, 300, 60}, DT_LEFT | DT_VCENTER, -1}, // elsewhere
        {"WM", {200, 0, 300, 60}, DT_LEFT | DT_VCENTER, -1}, // the same again
        {"fff", {0, 0, 300, 60}, DT_RIGHT | DT_VCENTER, 0},  // italic overhang at the edge
    };
    Font font;
    HFONT italic = CreateFontA(-30, 0, 0, 0, FW_NORMAL, TRUE, 0, 0, ANSI_CHARSET, 0, 0,
                               ANTIALIASED_QUALITY, 0, "Times New Roman");
    Window window;
    int text = window.MakeLayers(300, 60);
    for (const Draw& draw : draws) {
        // Only the text starting with 'f' uses the italic face.
        HFONT face = draw.Text[0] == 'f' ? italic : font.Handle;
        window.ShowText(text, draw.Text, draw.Box, face, draw.Format, draw.Shadow);
        // A window that has seen only this draw; the reused window must match it pixel for pixel,
        // so whatever an earlier, larger or shadowed text left must be gone.
        Window fresh;
        fresh.ShowText(fresh.MakeLayers(300, 60), draw.Text, draw.Box, face, draw.Format,
                       draw.Shadow);
        Picture shown = Composed(window);
        ASSERT_TRUE(shown.AnyDrawn(0, 300)) << draw.Text;
        EXPECT_TRUE(shown.Pixels == Composed(fresh).Pixels) << draw.Text;
    }
    // Italics reach past their cells: all of the ink shows, as GDI alone draws it.
    Window italics;
    italics.ShowText(italics.MakeLayers(300, 60), "fff", {0, 0, 300, 60}, italic,
                     DT_CENTER | DT_VCENTER);
    // The italic overhang must show in full: the drawn bounds equal the ink GDI puts down for the
    // same text, box and font.
    RECT shown = Composed(italics).DrawnBounds(), gdi = GdiInk("fff", {0, 0, 300, 60}, italic);
    EXPECT_TRUE(EqualRect(&shown, &gdi));
    DeleteObject(italic);
}

// A client may also draw on a layer's DC with GDI: that shows, and goes at the next lock.
TEST_F(KestruneWindow, GdiDrawingOnALayerShowsUntilTheNextLock) {
    Window window;
    int text = window.MakeLayers(100, 40);
    LayerSurface* surface = window.Slots->LockLayer(window.Object, text);
    RECT square = {10, 10, 20, 20};
    // White on the layer's DC at columns and rows 10 to 19; nothing may show from column 21 on.
    FillRect(surface->Dc, &square, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    window.Slots->UnlockLayer(window.Object, surface);
    window.Slots->Redraw(window.Object);
    Picture drawn = Composed(window);
    EXPECT_TRUE(drawn.Drawn(15, 15));
    EXPECT_FALSE(drawn.AnyDrawnIn({21, 0, 100, 40}));

    // An empty lock and unlock with no drawing clears the layer, so the square goes at the next
    // Redraw.
    window.Slots->UnlockLayer(window.Object, window.Slots->LockLayer(window.Object, text));
    window.Slots->Redraw(window.Object);
    EXPECT_FALSE(Composed(window).AnyDrawn(0, 100));
}

TEST_F(KestruneWindow, TextStaysInItsBoxAndTheLayer) {
    struct Case {
        const char* Name;
        const char* Text;
        RECT Box;
        bool Drawn;
        int EmptyFromX; // no pixel from here on
    } cases[] = {
        {"box beyond the layer", "WWWWWWWWWWWW", {-50, -500, 5000, 540}, true, 200},
        {"box clips the text", "WWWWWWWWWWWW", {0, 0, 100, 40}, true, 101},
        {"box outside the layer", "WM", {300, 300, 400, 400}, false, 0},
        {"empty text", "", {0, 0, 200, 40}, false, 0},
        {"inverted box", "WM", {200, 40, 0, 0}, false, 0},
    };
    Font font;
    for (const Case& c : cases) {
        Window window;
        int text = window.MakeLayers(200, 40);
        window.ShowText(text, c.Text, c.Box, font.Handle, DT_LEFT | DT_VCENTER, -1);
        Picture picture = Composed(window);
        EXPECT_EQ(picture.AnyDrawn(0, 200), c.Drawn) << c.Name;
        EXPECT_EQ(ShownText(window.Object), c.Drawn ? c.Text : "") << c.Name;
        if (c.Drawn) {
            EXPECT_FALSE(picture.AnyDrawn(c.EmptyFromX, 200)) << c.Name;
        }
    }
}

// The runs of columns with ink, left to right, each as the columns it spans.
std::vector<RECT> InkRuns(const Picture& picture) {
    // A column with any ink joins the run before it only when they touch: ink in columns 3, 4 and
    // 7 gives runs 3..5 and 7..8. Only left and right are meaningful.
    std::vector<RECT> runs;
    for (int x = 0; x < picture.Width; ++x) {
        if (!picture.AnyDrawn(x, x + 1)) continue;
        if (runs.empty() || runs.back().right < x) runs.push_back({x, 0, x, 0});
        runs.back().right = x + 1;
    }
    return runs;
}

// Centred text wider than its box would lose both ends; it is drawn smaller, and what still
// does not fit ends in an ellipsis.
TEST_F(KestruneWindow, LineWiderThanItsBoxIsDrawnSmallerOrEndsInAnEllipsis) {
    constexpr char Address[] = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
    Font font;
    // The line's own ink, drawn in a box wide enough to hold it unchanged.
    RECT full = GdiInk(Address, {0, 0, 2000, 60}, font.Handle);
    LONG fullWidth = full.right - full.left, fullHeight = full.bottom - full.top;
    struct Case {
        const char* Name;
        LONG Width;
        bool Ellipsis;
    } cases[] = {
        {"a little too wide: smaller", fullWidth * 4 / 5, false},
        {"far too wide: an ellipsis", 170, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Window window;
        int text = window.MakeLayers(c.Width, 60);
        window.ShowText(text, Address, {0, 0, c.Width, 60}, font.Handle);
        Picture picture = Composed(window);
        RECT ink = picture.DrawnBounds();
        // Within the box, not cut at its edges.
        EXPECT_FALSE(ink.left == 0 && ink.right == c.Width);
        LONG height = ink.bottom - ink.top;
        EXPECT_LT(height, fullHeight);
        // A smaller line still keeps two thirds of its height; with an ellipsis only the 8-pixel
        // floor is asked for.
        EXPECT_GE(height, c.Ellipsis ? 8 : fullHeight * 2 / 3);
        // The ellipsis: three dots on the line's foot, after the last glyph.
        std::vector<RECT> runs = InkRuns(picture);
        ASSERT_GE(runs.size(), 3u);
        bool dots = true;
        // The last three runs must each be at most 3 columns wide with no ink in the upper half of
        // the line's height, i.e. three dots on its foot; a line that only shrank must not end
        // that way.
        for (size_t i = runs.size() - 3; i < runs.size(); ++i)
            dots = dots && runs[i].right - runs[i].left <= 3 &&
                   !picture.AnyDrawnIn({runs[i].left, 0, runs[i].right, ink.top + height / 2});
        EXPECT_EQ(dots, c.Ellipsis);
    }
}

TEST_F(KestruneWindow, UnknownLayerGetsASurfaceThatDrawsNothing) {
    Window window;
    Font font;
    window.MakeLayers(50, 20);
    // An unknown index still yields a surface, with a null Dc, so a client that draws without
    // checking does not fail.
    LayerSurface* surface = window.Slots->LockLayer(window.Object, 99);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->Dc, nullptr);
    RECT box = {0, 0, 50, 20};
    window.Slots->DrawLayerText(window.Object, surface->Dc, "x", &box, font.Handle, CenteredText,
                                TextColor, -1, ShadowColor);
    window.Slots->UnlockLayer(window.Object, surface);
    // Unlocking a null surface must be harmless too.
    window.Slots->UnlockLayer(window.Object, nullptr);
    window.Slots->Redraw(window.Object);
    EXPECT_FALSE(Composed(window).AnyDrawn(0, 50));
}

TEST_F(KestruneWindow, BaseLayerSizesTheWindowWithinBounds) {
    struct Case {
        int Width, Height;
        SIZE Expected;
    } cases[] = {
        {120, 30, {120, 30}},      // as asked
        {0, -5, {1, 1}},           // nothing to show: one pixel
        {5000, 20, {4096, 20}},    // absurdly wide: clamped
        {1000, 1000, {1000, 1000}} // the text area's fall-back size
    };
    for (const Case& c : cases) {
        Window window;
        EXPECT_GE(window.Slots->CreateLayer(window.Object, LAYER_BASE, 0, 0, c.Width, c.Height,
                                            LAYER_VISIBLE, 0),
                  0);
        EXPECT_EQ(window.Size().cx, c.Expected.cx) << c.Width;
        EXPECT_EQ(window.Size().cy, c.Expected.cy) << c.Height;
    }
}

TEST_F(KestruneWindow, SkinSizesTheWindowKeepsItsAlphaAndLiesUnderTheText) {
    // Left half opaque red, one half-transparent green column, the rest transparent.
    constexpr int Width = 64, Height = 32, Half = 32;
    constexpr uint32_t Red = 0xFFFF0000;
    std::vector<uint32_t> straight(Width * Height, 0);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Half; ++x)
            straight[y * Width + x] = Red;
        straight[y * Width + Half] = 0x8000FF00;
    }
    std::string path = TempPath("skin.png");
    ASSERT_TRUE(WritePng(path, Width, Height, straight));
    Window window;
    int base = window.Slots->LoadSkin(window.Object, path.c_str());
    // The skin is loaded once LoadSkin returns, so the file can go at once.
    DeleteFileA(path.c_str());
    EXPECT_GE(base, 0);
    EXPECT_EQ(window.Size().cx, Width);
    EXPECT_EQ(window.Size().cy, Height);
    window.Slots->Redraw(window.Object);
    Picture skin = Composed(window);
    ASSERT_EQ(skin.Width, Width);
    EXPECT_EQ(skin.At(0, 0), Red);
    EXPECT_EQ(skin.At(Half - 1, Height - 1), Red);
    EXPECT_EQ(skin.At(Half, 3), 0x80008000u); // premultiplied
    EXPECT_FALSE(skin.AnyDrawn(Half + 1, Width));
    // The see-through part beside what the skin shows lets the mouse through.
    skin.ExpectMouseOnlyIn({0, 0, Half + 1 + HitMargin, Height});

    // Text over the red half, compared with the same text drawn over nothing.
    Font font;
    RECT box = {0, 0, Half, Height};
    int text =
        window.Slots->CreateLayer(window.Object, LAYER_TEXT, 0, 0, Width, Height, DragFlags, 0);
    window.ShowText(text, "WM", box, font.Handle);
    Window bare;
    bare.ShowText(bare.MakeLayers(Width, Height), "WM", box, font.Handle);
    Picture over = Composed(window);
    Picture alone = Composed(bare);
    ASSERT_TRUE(alone.AnyDrawn(0, Half));
    // The text must lie over the skin as premultiplied "over": each channel is the text's own plus
    // the red's scaled by 255 minus the text's alpha, rounded, within 1. A text pixel of alpha 64
    // keeps 191 of the red's alpha 255, (255 * 191 + 127) / 255 = 191, so the result's alpha is 64
    // + 191 = 255, opaque wherever it lies over red.
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Half; ++x) {
            uint32_t top = alone.At(x, y);
            uint32_t keep = 255 - (top >> 24);
            for (int shift = 0; shift < 32; shift += 8) {
                int expected =
                    int((top >> shift) & 0xFF) + int((((Red >> shift) & 0xFF) * keep + 127) / 255);
                EXPECT_NEAR(int((over.At(x, y) >> shift) & 0xFF), expected, 1)
                    << x << "," << y << " shift " << shift;
            }
        }
    // The text box ends at column Half, so the half-transparent green column stays as the skin
    // alone made it.
    EXPECT_EQ(over.At(Half, 3), 0x80008000u);
}

TEST_F(KestruneWindow, LoadSkinRefusesWhatIsNoImage) {
    std::string notImage = TempPath("notimage.png");
    HANDLE file =
        CreateFileA(notImage.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "not a picture", 13, &written, nullptr);
    CloseHandle(file);
    std::string longPath = "C:\\" + std::string(10000, 'a') + ".png";
    struct Case {
        const char* Name;
        const char* Path;
    } cases[] = {
        {"empty path", ""},
        {"no path", nullptr},
        {"missing file", "C:\\no\\such\\skin.png"},
        {"text file", notImage.c_str()},
        {"10,000 characters", longPath.c_str()},
        {"a folder", "C:\\windows"},
    };
    // Each refused path must leave the window as it was: no layer, and still one pixel wide.
    for (const Case& c : cases) {
        Window window;
        EXPECT_LT(window.Slots->LoadSkin(window.Object, c.Path), 0) << c.Name;
        EXPECT_EQ(CountLayers(window.Object), 0) << c.Name;
        EXPECT_EQ(window.Size().cx, 1) << c.Name;
    }
    DeleteFileA(notImage.c_str());
}

TEST_F(KestruneWindow, ReferencesCountAndDestroyFreesTheLayers) {
    IDesktopWindow* object = CreateKestruneWND(0, 0, 0, 1, 11, ClientProc, 0, 0);
    ASSERT_TRUE(object);
    const IDesktopWindowVtbl* slots = object->lpVtbl;
    // The count starts at 1, the window's own reference, so the client's first AddRef gives 2.
    EXPECT_EQ(slots->AddRef(object), 2u); // the window's own and the client's
    EXPECT_EQ(slots->AddRef(object), 3u);
    EXPECT_EQ(slots->Release(object), 2u);
    slots->CreateLayer(object, LAYER_BASE, 0, 0, 40, 20, LAYER_VISIBLE, 0);
    int text = slots->CreateLayer(object, LAYER_TEXT, 0, 0, 40, 20, DragFlags, 0);
    EXPECT_EQ(CountLayers(object), 2);

    // Destroying the window drops its layers and its handle but not the object, which still holds
    // the client's reference.
    DestroyWindow(slots->GetHandle(object));
    EXPECT_TRUE(ClientGot(WM_NCDESTROY));
    EXPECT_EQ(CountLayers(object), 0);
    EXPECT_EQ(slots->GetHandle(object), nullptr);
    // A client that goes on using the object after the window is gone does no harm.
    LayerSurface* surface = slots->LockLayer(object, text);
    ASSERT_TRUE(surface);
    RECT box = {0, 0, 40, 20};
    slots->DrawLayerText(object, surface->Dc, "x", &box, nullptr, CenteredText, TextColor, -1,
                         ShadowColor);
    slots->UnlockLayer(object, surface);
    slots->Redraw(object);
    slots->Show(object, 1);
    // With no window, a new layer is refused and none is counted.
    EXPECT_LT(slots->CreateLayer(object, LAYER_TEXT, 0, 0, 10, 10, LAYER_VISIBLE, 0), 0);
    EXPECT_EQ(CountLayers(object), 0);
    // The window's reference went with the window, so the client's Release is the last one.
    EXPECT_EQ(slots->Release(object), 0u);
}

TEST_F(KestruneWindow, LastClientReleaseDetachesTheClientAndEndsTheWindow) {
    IDesktopWindow* object = CreateKestruneWND(0, 0, 0, 1, 9, ClientProc, 0, 0);
    ASSERT_TRUE(object);
    object->lpVtbl->AddRef(object);
    HWND hwnd = object->lpVtbl->GetHandle(object);
    EXPECT_EQ(SendMessageA(hwnd, ProbeMessage, 0, 0), ProbeAnswer);

    // Once the client's last reference is dropped, the client is detached: the probe message goes
    // unanswered and ClientProc hears nothing more, not even as the window ends.
    EXPECT_EQ(object->lpVtbl->Release(object), 1u); // the window's own is left
    clientMessages.clear();
    EXPECT_NE(SendMessageA(hwnd, ProbeMessage, 0, 0), ProbeAnswer);
    EXPECT_TRUE(clientMessages.empty());
    // The window ends itself later, through the queue, so it is pumped until it is gone.
    EXPECT_TRUE(PumpUntil([hwnd] { return !IsWindow(hwnd); }));
    EXPECT_TRUE(clientMessages.empty());
}

TEST_F(KestruneWindow, MessagesReachTheClient) {
    Window window;
    HWND hwnd = window.Handle();
    // WM_CREATE reaches the client during CreateKestruneWND, before the test can send anything.
    EXPECT_TRUE(ClientGot(WM_CREATE));
    EXPECT_EQ(SendMessageA(hwnd, ProbeMessage, 0, 0), ProbeAnswer);
    SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_TRUE(ClientGot(WM_EXITSIZEMOVE));
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
    // Clearing after the post is fine: a posted message waits in the queue until PumpUntil
    // dispatches it.
    clientMessages.clear();
    EXPECT_TRUE(PumpUntil([] { return ClientGot(WM_USER + 1); }));
}

TEST_F(KestruneWindow, DragFlagMakesTheLayerACaption) {
    struct Case {
        const char* Name;
        int Flags;
        POINT Offset; // from the window's corner
        LRESULT Hit;
    } cases[] = {
        {"draggable layer", DragFlags, {5, 5}, HTCAPTION},
        {"locked layer", LAYER_VISIBLE, {5, 5}, HTCLIENT},
        {"beside the draggable layer", DragFlags, {100, 30}, HTCLIENT},
    };
    for (const Case& c : cases) {
        Window window;
        window.Slots->CreateLayer(window.Object, LAYER_BASE, 0, 0, 120, 40, LAYER_VISIBLE, 0);
        // The text layer covers only the top-left 60 by 20 of a 120 by 40 window, so offset 100,30
        // lies outside it.
        window.Slots->CreateLayer(window.Object, LAYER_TEXT, 0, 0, 60, 20, c.Flags, 0);
        RECT bounds;
        GetWindowRect(window.Handle(), &bounds);
        // WM_NCHITTEST takes screen coordinates, hence the window's corner plus the offset.
        LPARAM at = MAKELPARAM(bounds.left + c.Offset.x, bounds.top + c.Offset.y);
        EXPECT_EQ(SendMessageA(window.Handle(), WM_NCHITTEST, 0, at), c.Hit) << c.Name;
    }
}

TEST_F(KestruneWindow, CaptionDoubleClickAndMaximizeLeaveTheWindowAsItIs) {
    Window window;
    window.MakeLayers(120, 40);
    window.Slots->Redraw(window.Object);
    window.Slots->Show(window.Object, 1);
    HWND hwnd = window.Handle();
    RECT before, after;
    GetWindowRect(hwnd, &before);
    LPARAM at = MAKELPARAM(before.left + 5, before.top + 5);
    SendMessageA(hwnd, WM_NCLBUTTONDBLCLK, HTCAPTION, at);
    SendMessageA(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    // Even a close command must leave the window in place; the client still hears the double
    // click.
    SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(ClientGot(WM_NCLBUTTONDBLCLK));
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsZoomed(hwnd));
    GetWindowRect(hwnd, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
}

void SendMouse(DWORD flags) {
    // Only the button flags are set, so the press or release happens wherever the cursor already
    // is.
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof(input));
}

// Moves the mouse by `By` in two steps and releases the left button, from another thread
// so that nothing depends on how the window thread handles the press.
struct Drag {
    POINT From;
    SIZE By;
};

DWORD WINAPI DragElsewhere(void* parameter) {
    auto* drag = static_cast<Drag*>(parameter);
    // The pauses give the window thread time to take each cursor position before the next one and
    // before the release.
    Sleep(100);
    SetCursorPos(drag->From.x + drag->By.cx / 2, drag->From.y + drag->By.cy / 2);
    Sleep(100);
    SetCursorPos(drag->From.x + drag->By.cx, drag->From.y + drag->By.cy);
    Sleep(100);
    SendMouse(MOUSEEVENTF_LEFTUP);
    return 0;
}

// Returns how far the window moved.
SIZE DragWindow(HWND hwnd, SIZE by) {
    RECT before, after;
    GetWindowRect(hwnd, &before);
    // From the middle, where the text shows: only there does the window take the mouse.
    Drag drag = {{(before.left + before.right) / 2, (before.top + before.bottom) / 2}, by};
    SetCursorPos(drag.From.x, drag.From.y);
    clientMessages.clear();
    // The press is sent on the window thread and the move is made by the other thread, because a
    // caption press may keep the window thread inside its move loop until the button comes up.
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    HANDLE mover = CreateThread(nullptr, 0, DragElsewhere, &drag, 0, nullptr);
    // The move is over once the client hears WM_EXITSIZEMOVE, which PumpUntil's dispatching lets
    // the window deliver.
    EXPECT_TRUE(PumpUntil([] { return ClientGot(WM_EXITSIZEMOVE); }));
    WaitForSingleObject(mover, WaitMs);
    CloseHandle(mover);
    GetWindowRect(hwnd, &after);
    return {after.left - before.left, after.top - before.top};
}

TEST_F(KestruneWindow, MouseDragsTheWindowAndRightClickReachesTheClient) {
    // A topmost window, so no other window covers the points the mouse is sent to.
    Window window(2);
    Font font;
    window.ShowText(window.MakeLayers(120, 40), "WM", {0, 0, 120, 40}, font.Handle);
    window.Slots->Show(window.Object, 1);
    HWND hwnd = window.Handle();

    SIZE moved = DragWindow(hwnd, {30, 20});
    EXPECT_EQ(moved.cx, 30);
    EXPECT_EQ(moved.cy, 20);
    EXPECT_NE(GetActiveWindow(), hwnd);

    SendMouse(MOUSEEVENTF_RIGHTDOWN);
    SendMouse(MOUSEEVENTF_RIGHTUP);
    // Right clicks go to the client, which answers them itself as the plug-in's menu does.
    EXPECT_TRUE(PumpUntil([] { return ClientGot(WM_NCRBUTTONUP); }));

    // Again, now that the right click has activated the window.
    moved = DragWindow(hwnd, {-25, 15});
    EXPECT_EQ(moved.cx, -25);
    EXPECT_EQ(moved.cy, 15);
}

TEST_F(KestruneWindow, WindowLetGoPastTheScreensEdgeComesBackBeforeTheClientHears) {
    RECT work = MonitorWorkAreas().front();
    // The window is 120 wide and starts 130 from the work area's right edge; dragged 100 further
    // right it would end 90 past that edge, and must come back to the edge itself.
    Window window(2, work.right - 130, work.top + 100);
    Font font;
    window.ShowText(window.MakeLayers(120, 40), "WM", {0, 0, 120, 40}, font.Handle);
    window.Slots->Show(window.Object, 1);
    HWND hwnd = window.Handle();

    DragWindow(hwnd, {100, 0});
    RECT bounds;
    GetWindowRect(hwnd, &bounds);
    EXPECT_EQ(bounds.right, work.right);
    // The client hears of the move's end only once the window is back in view, so the rect it read
    // then is the final one.
    EXPECT_TRUE(EqualRect(&bounds, &rectAtExitSizeMove));
}

TEST(Placement, WindowsOutOfViewComeBackAndThoseInViewStay) {
    const RECT primary = {0, 0, 1280, 770}; // above a taskbar
    const RECT left = {-1024, 0, 0, 768};   // a monitor left of the primary one
    const RECT above = {0, -1080, 1920, 0}; // one above it
    struct Case {
        const char* Name;
        RECT Window;
        std::vector<RECT> Areas;
        POINT Expected;
    } cases[] = {
        {"in view", {100, 100, 320, 140}, {primary}, {100, 100}},
        {"off every monitor", {3000, 2000, 3220, 2040}, {primary, left}, {1060, 730}},
        {"one pixel on the monitor", {1279, 100, 1499, 140}, {primary}, {1060, 100}},
        {"partly off the top left corner", {-64, -18, 156, 22}, {primary}, {0, 0}},
        {"partly under the taskbar", {100, 760, 320, 800}, {primary}, {100, 730}},
        {"on a monitor left of the primary", {-900, 300, -680, 340}, {primary, left}, {-900, 300}},
        {"on a monitor above the primary", {50, -500, 270, -460}, {primary, above}, {50, -500}},
        {"across two monitors", {-100, 300, 120, 340}, {primary, left}, {-100, 300}},
        {"partly off the left monitor", {-1100, 300, -880, 340}, {primary, left}, {-1024, 300}},
        {"off to the left: the nearest monitor",
         {-3000, 100, -2780, 140},
         {primary, left},
         {-1024, 100}},
        {"larger than the monitor: covers it", {500, -100, 1500, 900}, {primary}, {280, -100}},
        {"no monitor known: left alone", {3000, 2000, 3220, 2040}, {}, {3000, 2000}},
    };
    for (const Case& c : cases) {
        POINT placed = PlaceInView(c.Window, c.Areas);
        EXPECT_EQ(placed.x, c.Expected.x) << c.Name;
        EXPECT_EQ(placed.y, c.Expected.y) << c.Name;
    }
}

// A window is in view when PlaceInView would leave it where it is.
bool InView(HWND hwnd) {
    RECT bounds;
    GetWindowRect(hwnd, &bounds);
    POINT placed = PlaceInView(bounds, MonitorWorkAreas());
    return placed.x == bounds.left && placed.y == bounds.top;
}

TEST_F(KestruneWindow, WindowOffScreenComesIntoViewOnceItHasItsSize) {
    Window window(1, 3000, 2000);
    // The window gets its size only from its base layer, and only then is it brought into view,
    // into the bottom-right corner of the first work area.
    window.MakeLayers(120, 40);
    HWND hwnd = window.Handle();
    EXPECT_TRUE(InView(hwnd));
    RECT bounds, work = MonitorWorkAreas().front();
    GetWindowRect(hwnd, &bounds);
    EXPECT_EQ(bounds.right, work.right);
    EXPECT_EQ(bounds.bottom, work.bottom);
    // The client hears of the move as of a drag's, to keep the new place.
    EXPECT_TRUE(PumpUntil([] { return ClientGot(WM_EXITSIZEMOVE); }));

    // A window in view stays, and the client hears of no move.
    clientMessages.clear();
    Window inView(1, 100, 100);
    inView.MakeLayers(120, 40);
    // done is already true, so this only dispatches what has been posted by now.
    PumpUntil([] { return true; }); // what is posted by now
    EXPECT_FALSE(ClientGot(WM_EXITSIZEMOVE));
}

TEST_F(KestruneWindow, ZOrderChoosesTopmostOrBottom) {
    Window topmost(2), normal(1), bottom(0);
    EXPECT_TRUE(GetWindowLongA(topmost.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(GetWindowLongA(normal.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(GetWindowLongA(bottom.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    for (Window* window : {&topmost, &normal, &bottom}) {
        window->MakeLayers(20, 20);
        window->Slots->Show(window->Object, 1);
    }
    // Asked to come to the top, the bottom window stays under the others.
    SetWindowPos(bottom.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(IsBelow(bottom.Handle(), normal.Handle()));
    EXPECT_TRUE(IsBelow(normal.Handle(), topmost.Handle()));
}

struct DrawWork {
    // Handle is written by the worker, the rest by the test.
    Window* Target;
    int Layer;
    HFONT Font;
    HWND Handle;
};

DWORD WINAPI DrawElsewhere(void* parameter) {
    auto* work = static_cast<DrawWork*>(parameter);
    // Read on the worker, proving the handle can be had there without the window thread.
    work->Handle = work->Target->Handle();
    work->Target->ShowText(work->Layer, "WM", {0, 0, 200, 60}, work->Font);
    return 0;
}

TEST_F(KestruneWindow, DrawingFromAnotherThreadNeverWaitsForTheWindowThread) {
    Window window;
    Font font;
    int text = window.MakeLayers(200, 60);
    DrawWork work = {&window, text, font.Handle, nullptr};
    HANDLE worker = CreateThread(nullptr, 0, DrawElsewhere, &work, 0, nullptr);
    ASSERT_TRUE(worker);
    // The window thread waits without dispatching, as the plug-in's stop does.
    DWORD waited = WaitForSingleObject(worker, WaitMs);
    if (waited != WAIT_OBJECT_0) TerminateThread(worker, 1);
    CloseHandle(worker);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(work.Handle, window.Handle());
    // The picture reaches the screen once the window thread runs again.
    EXPECT_TRUE(PumpUntil([&window] { return Composed(window).AnyDrawn(0, 200); }));
}

// Tests below load the real library, which exports what the plug-in imports.
using CreateWindowFunction = decltype(&CreateKestruneWND);

CreateWindowFunction ExportedCreate(HMODULE library) {
    // Null when the library does not export the name.
    return reinterpret_cast<CreateWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "CreateKestruneWND")));
}

TEST_F(KestruneWindow, LibraryReloadsWithItsWindowClassUnregistered) {
    // Two loads: the second proves the class can be registered again after the first unload
    // unregistered it.
    for (int load = 0; load < 2; ++load) {
        HMODULE library = LoadLibraryA("KestruneEx.dll");
        ASSERT_TRUE(library);
        CreateWindowFunction create = ExportedCreate(library);
        ASSERT_TRUE(create);
        IDesktopWindow* object = create(10, 10, 0, 1, 9, ClientProc, 0, 0);
        ASSERT_TRUE(object);
        object->lpVtbl->AddRef(object);
        EXPECT_GE(object->lpVtbl->GetVersion(object), KESTRUNE_MIN_VERSION);
        HWND hwnd = object->lpVtbl->GetHandle(object);
        char className[64] = {};
        GetClassNameA(hwnd, className, sizeof(className));
        WNDCLASSEXA info = {};
        info.cbSize = sizeof(info);
        // While the library is loaded, its window's class is registered under the library's own
        // module.
        EXPECT_TRUE(GetClassInfoExA(library, className, &info));
        DestroyWindow(hwnd);
        EXPECT_EQ(object->lpVtbl->Release(object), 0u);
        FreeLibrary(library);
        EXPECT_FALSE(GetClassInfoExA(library, className, &info)) << "load " << load;
    }
}

// Runs last: an orphaned window keeps the library loaded for good.
TEST_F(KestruneWindow, ClientUnloadedWithoutStoppingLeavesNoWindowBehind) {
    HMODULE library = LoadLibraryA("KestruneEx.dll");
    ASSERT_TRUE(library);
    // The client reference is dropped and the library freed with no DestroyWindow; the window must
    // still vanish once its queue is pumped.
    IDesktopWindow* object = ExportedCreate(library)(10, 10, 0, 1, 9, ClientProc, 0, 0);
    ASSERT_TRUE(object);
    object->lpVtbl->AddRef(object);
    HWND hwnd = object->lpVtbl->GetHandle(object);
    object->lpVtbl->Release(object);
    FreeLibrary(library);
    EXPECT_TRUE(PumpUntil([hwnd] { return !IsWindow(hwnd); }));
}

} // namespace
