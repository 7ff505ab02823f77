// The module's version block, its own file name, and the built module itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fenk_extension.h"
#include "infra_temp_dir.h"
#include "service/ModuleVersion.h"
#include "web_driver.h"

namespace fenk {
namespace {

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(FileVersionText, ReadsTheBlockThroughTheTranslationTable) {
    EXPECT_EQ(FileVersionText(SelfPath()), "3.0.4.3");
}

TEST(FileVersionText, FilesWithoutABlockGiveEmptyText) {
    TempDir dir;
    dir.Write("noversion", "FENKVERSIONINFO1 is not enough outside a version section");
    for (const std::string& path : {std::string(), dir / "noversion", std::string("/no/such/file"),
                                    std::string("/usr/bin/true"), std::string("/tmp")}) {
        EXPECT_EQ(FileVersionText(path), "") << path;
    }
}

TEST(ModuleFileName, IsTheFileOfTheCodeUnlessATestSetsIt) {
    EXPECT_EQ(ModuleFilePath(), SelfPath());  // linked into this program
    EXPECT_EQ(ModuleFileName(), std::filesystem::path(SelfPath()).filename().string());
    SetModuleFilePath("/srv/fenk/WebServices/Nb_Olo.so");
    EXPECT_EQ(ModuleFileName(), "Nb_Olo.so");
    SetModuleFilePath("");
    EXPECT_EQ(ModuleFilePath(), SelfPath());
}

// The built module next to this program's directory, loaded as the host loads it.
TEST(BuiltModule, ExportsTheEntryPointsAndKnowsItsOwnFile) {
    auto module = std::filesystem::path(SelfPath()).parent_path().parent_path() / "Nb_Olo.so";
    if (!std::filesystem::exists(module)) GTEST_SKIP() << "not built: " << module;
    EXPECT_EQ(FileVersionText(module.string()), "3.0.4.3");
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto start = reinterpret_cast<FenkGetExtensionVersionFn>(dlsym(handle, "GetExtensionVersion"));
    auto proc = reinterpret_cast<FenkHttpExtensionProcFn>(dlsym(handle, "HttpExtensionProc"));
    auto stop = reinterpret_cast<FenkTerminateExtensionFn>(dlsym(handle, "TerminateExtension"));
    ASSERT_TRUE(start && proc && stop);
    EXPECT_EQ(
        dlsym(handle, "_ZN4fenk16FileVersionTextERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
        nullptr);  // nothing else is exported

    TempDir home;
    FenkHostInfo host{FENK_EXTENSION_INTERFACE_VERSION, home.Path().c_str(), module.c_str(), 32, "127.0.0.1", 8080};
    FenkExtensionVersion version{};
    ASSERT_EQ(start(&host, &version), 1);
    // The name comes from the module's own file, not from this program's.
    EXPECT_STREQ(version.description, "Nb_Olo 3.0.4.3");

    FenkRequest request{};
    request.method = "GET";
    request.script_name = "/Nb_Olo";
    request.path_info = "/wsdl/IOloService";
    request.host = "127.0.0.1";
    request.server_port = 80;
    test::TAnswer answer;
    testing::internal::CaptureStderr();  // no FENK.INI in this home
    EXPECT_EQ(proc(&request, &test::CollectAnswer, &answer), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("location=\"http://127.0.0.1/Nb_Olo/soap/IOloService\""), std::string::npos);
    EXPECT_EQ(stop(0), 1);
    dlclose(handle);
}

// Installed as a link to a versioned file, the module goes by the link's name,
// the name its FENK.INI entry has.
TEST(BuiltModule, LoadedThroughALinkGoesByTheLinksName) {
    auto built = std::filesystem::path(SelfPath()).parent_path().parent_path() / "Nb_Olo.so";
    if (!std::filesystem::exists(built)) GTEST_SKIP() << "not built: " << built;
    TempDir temp;
    const std::filesystem::path home = temp.Path();
    std::filesystem::create_directories(home / "lib");
    std::filesystem::create_directories(home / "WebServices");
    // A copy, so the loader cannot hand back an instance loaded under another name.
    std::filesystem::copy_file(built, home / "lib" / "Nb_Olo.so.3.0.4.3");
    const auto link = home / "WebServices" / "Nb_Olo.so";
    std::filesystem::create_symlink(home / "lib" / "Nb_Olo.so.3.0.4.3", link);

    void* handle = dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto start = reinterpret_cast<FenkGetExtensionVersionFn>(dlsym(handle, "GetExtensionVersion"));
    auto stop = reinterpret_cast<FenkTerminateExtensionFn>(dlsym(handle, "TerminateExtension"));
    ASSERT_TRUE(start && stop);
    FenkHostInfo host{FENK_EXTENSION_INTERFACE_VERSION, temp.Path().c_str(), link.c_str(), 32, "127.0.0.1", 8080};
    FenkExtensionVersion version{};
    ASSERT_EQ(start(&host, &version), 1);
    EXPECT_STREQ(version.description, "Nb_Olo 3.0.4.3");
    EXPECT_EQ(stop(0), 1);
    dlclose(handle);
}

}  // namespace
}  // namespace fenk
