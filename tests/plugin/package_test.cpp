// What a user installs, as scripts/package.sh zipped it and the test run unpacked it into the
// folder named by VARNOW_PACKAGE: the plug-in without its debug information, a desktop
// library with a version record that names it, importing and exporting what the tested
// Varnow.plg of the bin folder does, and the README.
#include "KestruneSDK.h"
#include "PeImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Given as a bare name, so ReadPeImage opens it relative to the folder the tests run in. It is the
// copy held up against the packaged one.
constexpr char TestedPlugin[] = "Varnow.plg";
// The string-table block that VersionString puts in front of each value name, as in
// "...\\ProductName".
constexpr char Language[] = "\\StringFileInfo\\040904B0\\";

// Joins the unpacked folder and a file name with a backslash. With VARNOW_PACKAGE unset this
// yields just "\\name", which is why SetUp asserts the variable before anything else.
std::string Packaged(const char* name) {
    const char* folder = std::getenv("VARNOW_PACKAGE");
    return std::string(folder ? folder : "") + "\\" + name;
}

// Binary mode keeps each CR LF as the zip holds it, so the README test sees the real line ends.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class Package : public testing::Test {
  protected:
    // A failed assertion ends SetUp and gtest then skips the test body, so no test reads a
    // half-filled image.
    void SetUp() override {
        ASSERT_TRUE(std::getenv("VARNOW_PACKAGE")) << "VARNOW_PACKAGE names the unpacked zip";
        ASSERT_TRUE(ReadPeImage(Packaged("Varnow.plg").c_str(), packaged_));
        ASSERT_TRUE(ReadPeImage(TestedPlugin, tested_));
    }
    PeImage packaged_;
    PeImage tested_;
};

TEST_F(Package, PlugInIsAStrippedDesktopLibrary) {
    const IMAGE_FILE_HEADER& file = packaged_.Headers->FileHeader;
    EXPECT_TRUE(file.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(file.NumberOfSymbols, 0u);
    std::vector<std::string> names;
    for (const IMAGE_SECTION_HEADER* section : packaged_.Sections())
        names.push_back(packaged_.SectionName(*section));
    EXPECT_NE(std::find(names.begin(), names.end(), ".text"), names.end());
    // rfind with start 0 can only match at the front, so this flags any section whose name begins
    // with ".debug".
    for (const std::string& name : names)
        EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
    EXPECT_EQ(packaged_.Headers->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    // The tested one carries its debug information: the two are not the same file.
    EXPECT_GT(tested_.Bytes.size(), packaged_.Bytes.size());
}

TEST_F(Package, PlugInImportsAndExportsWhatTheTestedOneDoes) {
    // Imports are compared in order: first each DLL's name, then its whole function list. A
    // reordered, added or renamed import fails here.
    std::vector<ImportedDll> imports = packaged_.Imports(), tested = tested_.Imports();
    ASSERT_EQ(imports.size(), tested.size());
    for (size_t i = 0; i < imports.size(); ++i) {
        EXPECT_EQ(imports[i].Name, tested[i].Name);
        EXPECT_EQ(imports[i].Functions, tested[i].Functions) << imports[i].Name;
    }
    EXPECT_EQ(packaged_.Exports(), tested_.Exports());
    // The names in the order Exports returns them, which here is alphabetical.
    EXPECT_EQ(packaged_.Exports(),
              (std::vector<std::string>{"DoneModule", "GetPluginInfo", "InitGlobalModule"}));
}

// Reads one value from the string table. A failed lookup and an empty value both give "(none)", so
// a missing entry shows up as that text in a failed expectation.
std::string VersionString(const std::vector<char>& record, const char* name) {
    void* value = nullptr;
    UINT length = 0;
    std::string path = std::string(Language) + name;
    if (!VerQueryValueA(record.data(), path.c_str(), &value, &length) || !length) return "(none)";
    return static_cast<const char*>(value);
}

// The file's properties name what the description the shell reads names.
TEST_F(Package, VersionRecordNamesThePlugInAsItsDescriptionDoes) {
    std::string path = Packaged("Varnow.plg");
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, record.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG(0, 2) puts 2 in the high word and 0 in the low word, the major and minor parts of
    // 2.0. With dwFileVersionLS at 0, the full file version is 2.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));
    std::string product = VersionString(record, "ProductName");
    std::string version = VersionString(record, "ProductVersion");
    EXPECT_EQ(product, "Varnow");
    EXPECT_EQ(version, "2.0");
    EXPECT_EQ(VersionString(record, "FileVersion"), "2.0");
    EXPECT_EQ(VersionString(record, "OriginalFilename"), "Varnow.plg");

    // The packaged copy itself is loaded, so the stripped build must answer exactly as its version
    // record says.
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_TRUE(module);
    auto info = reinterpret_cast<const PluginInfo*(KESTRUNE_API*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetPluginInfo")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info()->Name, product);
    // For example, product "Varnow" and version "2.0" give "Varnow 2.0\r\n" followed by the
    // FileDescription text.
    EXPECT_EQ(info()->Description,
              product + " " + version + "\r\n" + VersionString(record, "FileDescription"));
    FreeLibrary(module);
}

TEST_F(Package, ReadmeTellsHowToInstallSetAndLog) {
    std::string readme = ReadText(Packaged("README.txt"));
    for (const char* part : {"Install\r\n", "Settings\r\n", "Debug log\r\n", "debug=1\r\n"})
        EXPECT_NE(readme.find(part), std::string::npos) << part;
    // The first LF must sit one character past the first CR LF, which holds when the file's first
    // line break is a CR LF.
    EXPECT_EQ(readme.find("\n"), readme.find("\r\n") + 1) << "lines end in CR LF";
}

} // namespace
