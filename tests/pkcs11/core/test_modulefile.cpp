// A module file is checked and loaded through one descriptor: a file renamed into its place in
// between is never mapped, the loader's texts and names name the module, a name never stands for
// another library, one library under two names is still one instance, a module finds the
// libraries beside it as a plain load of its path does, and the links' folders that a killed run
// left are removed.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Fixture.h"
#include "TSYpkcs11.h"
#include "ModuleFile.h"
#include "TestModuleControl.h"

namespace {

// Armed, the next dlopen that may map a file first renames g_from over g_to: the file is
// replaced just after the layer checked it and just before the loader opens anything.
std::atomic<bool> g_armed(false);
std::string g_from, g_to;
// Set, a dlopen of a name in a links' folder kills the process: a run killed while the loader
// has the module.
std::atomic<bool> g_killInLoader(false);
// Armed, the next stat() first renames g_from over g_to: a module loaded by its path is replaced
// just before the layer looks whether the path still names the file it checked.
std::atomic<bool> g_armedAtStat(false);

int OpenDescriptors()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

std::string LoadFailureText(const char* module)
{
    try {
        CPKCS11Context context(module, "Module", nullptr);
    } catch (const CTSYException& e) {
        return e.what();
    }
    return std::string();
}

} // namespace

extern "C" void* dlopen(const char* file, int mode)
{
    using TDlopen = void* (*)(const char*, int);
    static const TDlopen real = reinterpret_cast<TDlopen>(dlsym(RTLD_NEXT, "dlopen"));
    if (file && !(mode & RTLD_NOLOAD) && g_armed.exchange(false))
        ::rename(g_from.c_str(), g_to.c_str());
    if (file && g_killInLoader && std::strstr(file, "/tessaly-module-"))
        ::raise(SIGKILL);
    return real(file, mode);
}

extern "C" int stat(const char* __restrict file, struct stat* __restrict buf) noexcept
{
    using TStat = int (*)(const char*, struct stat*);
    static const TStat real = reinterpret_cast<TStat>(dlsym(RTLD_NEXT, "stat"));
    if (g_armedAtStat.exchange(false))
        ::rename(g_from.c_str(), g_to.c_str());
    return real(file, buf);
}

// The swap a package update or a hostile user makes: a copy cut short renamed over the module
// between its check and its load. The load takes the file that was checked (a load of the cut
// copy dies with SIGBUS in the loader, so it runs in a child).
TEST(ModuleFile, FileReplacedBetweenCheckAndLoadIsNotMapped)
{
    const std::string dir = fixture::ScratchDir("swapped");
    const std::string module = dir + "/libswapped.so";
    const std::string cut = dir + "/libswapped-cut.so";
    fixture::WriteBytes(module, fixture::ReadBytes(testmodule::ModulePath()));
    fixture::WriteCutShort(testmodule::ModulePath(), cut, fixture::LoadableEnd(testmodule::ModulePath()) / 2);
    g_from = cut;
    g_to = module;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_armed = true;
        int status = 1;
        try {
            CPKCS11Context context(module.c_str(), "Swapped", nullptr);
            CK_INFO info;
            status = !g_armed && context.GetFunctionList()->C_GetInfo(&info) == CKR_OK ? 0 : 2;
        } catch (const CTSYException& e) {
            status = 3;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_FALSE(WIFSIGNALED(status)) << "the load died of signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << WEXITSTATUS(status) << " (2: the module did not answer or nothing was swapped, 3: the "
        << "load failed)";
    // The swap did happen: the file now at the path is the one cut short, and it is refused.
    struct stat info;
    ASSERT_EQ(0, ::stat(module.c_str(), &info));
    EXPECT_EQ(off_t(fixture::LoadableEnd(testmodule::ModulePath()) / 2), info.st_size);
    EXPECT_NE(std::string::npos, LoadFailureText(module.c_str()).find("cut short")) << LoadFailureText(module.c_str());
}

// What the loader says names the module's file, never the name it was given; the library's
// name in the loader (which backtraces and the sanitizers show) ends in the module's file name.
TEST(ModuleFile, LoaderTextsNameTheModule)
{
    const std::string text = LoadFailureText(testmodule::NotALibraryPath());
    EXPECT_NE(std::string::npos, text.find(testmodule::NotALibraryPath())) << text;
    EXPECT_EQ(std::string::npos, text.find("/proc/self/fd")) << text;
    EXPECT_EQ(std::string::npos, text.find("tessaly-module-")) << text;

    const std::string dir = fixture::ScratchDir("named");
    const std::string module = dir + "/libnamed-module.so";
    fixture::WriteBytes(module, fixture::ReadBytes(testmodule::ModulePath()));
    CPKCS11Context context(module.c_str(), "Named", nullptr);
    Dl_info info;
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(context.GetFunctionList()->C_GetInfo), &info));
    const std::string name = info.dli_fname ? info.dli_fname : "";
    EXPECT_EQ("/libnamed-module.so", name.substr(name.rfind('/'))) << name;
    // The link and its folder went once the loader had the file.
    struct stat st;
    EXPECT_NE(0, ::lstat(name.c_str(), &st)) << name;
    EXPECT_NE(0, ::stat(name.substr(0, name.rfind('/')).c_str(), &st)) << name;
}

// The loader hands a library out again for any name it was once loaded by: a name given to it
// must never come to stand for another file. Loads, failed or not, keep no descriptor open.
TEST(ModuleFile, NamesGivenToTheLoaderNeverStandForAnotherLibrary)
{
    { CPKCS11Context first(testmodule::ModulePath(), "First", nullptr); }
    const int before = OpenDescriptors();
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ("Unable to obtain C_GetFunctionList entry point", LoadFailureText(testmodule::NoFunctionListPath()))
            << "round " << round;
        EXPECT_EQ("Unable to obtain a pointer to CK_FUNCTION_LIST", LoadFailureText(testmodule::FailingFunctionListPath()))
            << "round " << round;
        CPKCS11Context again(testmodule::ModulePath(), "Again", nullptr);
    }
    EXPECT_EQ(before, OpenDescriptors());
    void* h = dlopen(testmodule::NoFunctionListPath(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(nullptr, h) << "the failed loads gave the library back";
    if (h)
        dlclose(h);
}

// One file under two names (a path and a link to it) is one library, and one instance of the
// module, as the loader tells libraries apart by their files; a copy is another.
TEST(ModuleFile, OneFileUnderTwoNamesIsOneModule)
{
    const std::string dir = fixture::ScratchDir("twonames");
    const std::string link = dir + "/liblinked.so";
    const std::string copy = dir + "/libcopied.so";
    ASSERT_EQ(0, ::symlink(testmodule::ModulePath(), link.c_str()));
    fixture::WriteBytes(copy, fixture::ReadBytes(testmodule::ModulePath()));
    testmodule::Control tm;
    tm.add_slot(1, "Reader", "Maker");
    CPKCS11Context first(testmodule::ModulePath(), "First", nullptr);
    CPKCS11Context linked(link.c_str(), "Linked", nullptr);
    CPKCS11Context copied(copy.c_str(), "Copied", nullptr);
    EXPECT_EQ(first.GetFunctionList(), linked.GetFunctionList());
    EXPECT_EQ(1u, linked.GetSlotCount());
    EXPECT_NE(first.GetFunctionList(), copied.GetFunctionList());
    EXPECT_EQ(0u, copied.GetSlotCount()) << "the copy has a state of its own";
    EXPECT_STREQ(link.c_str(), linked.GetModuleName());
}

// Loaded from its descriptor, a module's $ORIGIN would be /proc/self/fd: a module whose run path
// is its own folder ($ORIGIN) still finds the library it needs beside it, on its first load.
TEST(ModuleFile, ModuleFindsTheLibrariesBesideIt)
{
    void* h = dlopen(testmodule::NeedsDependencyPath(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_EQ(nullptr, h) << "the module is loaded already: the test would show nothing";
    try {
        CPKCS11Context context(testmodule::NeedsDependencyPath(), "Beside", nullptr);
        EXPECT_EQ(0u, context.GetSlotCount());
    } catch (const CTSYException& e) {
        FAIL() << e.what();
    }
}

namespace {

// What the loader makes of $LIB here: the small module's library has $ORIGIN/$LIB as its run
// path, which the loader lists expanded.
std::string LibToken()
{
    const std::string dependency = TESSALY_TM_ORIGIN_DEP_PATH;
    const std::string folder = dependency.substr(0, dependency.rfind('/') + 1);
    void* h = dlopen(dependency.c_str(), RTLD_LAZY);
    if (!h)
        return std::string();
    std::string token;
    Dl_serinfo size;
    if (dlinfo(h, RTLD_DI_SERINFOSIZE, &size) == 0) {
        std::vector<unsigned char> buffer(size.dls_size);
        Dl_serinfo* pInfo = reinterpret_cast<Dl_serinfo*>(buffer.data());
        *pInfo = size;
        if (dlinfo(h, RTLD_DI_SERINFO, pInfo) == 0)
            for (unsigned i = 0; i < pInfo->dls_cnt && token.empty(); ++i) {
                const std::string entry = pInfo->dls_serpath[i].dls_name;
                if (entry.size() > folder.size() && entry.compare(0, folder.size(), folder) == 0)
                    token = entry.substr(folder.size());
            }
    }
    dlclose(h);
    return token;
}

// The slots a module lists, as "0x<ID>: <description>" lines: by pkcs11-tool, and by the layer.
std::vector<std::string> ToolSlots(const std::string& module, int* pStatus)
{
    std::string output;
    *pStatus = fixture::Run("env -u LD_PRELOAD pkcs11-tool --module " + fixture::Quote(module) + " -L", &output);
    std::vector<std::string> listed;
    size_t at = 0;
    while ((at = output.find("\nSlot ", at)) != std::string::npos) {
        const size_t open = output.find('(', at), close = output.find("): ", at), end = output.find('\n', at + 1);
        if (open == std::string::npos || close == std::string::npos || end == std::string::npos || close > end)
            break;
        listed.push_back(output.substr(open + 1, close - open - 1) + ": " + output.substr(close + 3, end - close - 3));
        at = end;
    }
    return listed;
}

std::vector<std::string> LayerSlots(CPKCS11Context& context)
{
    std::vector<std::string> listed;
    for (unsigned long i = 0; i < context.GetSlotCount(); ++i) {
        char id[32];
        snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(context.GetSlot(i)->GetSlotID()));
        listed.push_back(std::string(id) + ": " + context.GetSlot(i)->GetDescription());
    }
    return listed;
}

void CopyFile(const std::string& from, const std::string& to)
{
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    fixture::WriteBytes(to, fixture::ReadBytes(from));
}

} // namespace

// A vendor's module and the library it needs, laid out as shipped: whatever way the loader finds
// that library (a run path through $ORIGIN, with $LIB, DT_RPATH, an absolute run path; with a
// SONAME or without), the module loads and lists the slots pkcs11-tool lists, and the loader's
// name for it is its file. Where the loader refuses it, its own text is said.
TEST(ModuleFile, ModuleLoadsAsThePlainLoaderLoadsIt)
{
    const std::string lib = LibToken();
    ASSERT_FALSE(lib.empty()) << "what the loader makes of $LIB";
    const std::string runPathDir = TESSALY_TESTMODULE_RUNPATH_DIR;
    const std::string dependency = "libtessaly_tm_origin_dep.so";
    const struct {
        const char* name;
        const char* module;
        const char* moduleAt;       // within the layout's folder
        const char* dependency;     // null: not there
        std::string dependencyAt;   // within the layout's folder, or absolute
    } layouts[] = {
        // First: once a module found its library, the loader has it under its name for good.
        {"$ORIGIN, library missing", TESSALY_TM_ORIGIN_ORIGIN_PATH, "libvendor-pkcs11.so", nullptr, dependency},
        {"absolute run path, library missing", TESSALY_TM_ORIGIN_ABSOLUTE_PATH, "libvendor-pkcs11.so", nullptr,
         runPathDir + "/" + dependency},
        {"$ORIGIN, no SONAME", TESSALY_TM_ORIGIN_ORIGIN_PATH, "libvendor-pkcs11.so", TESSALY_TM_ORIGIN_DEP_PATH,
         dependency},
        {"$ORIGIN/$LIB, no SONAME", TESSALY_TM_ORIGIN_ORIGINLIB_PATH, "libvendor-pkcs11.so",
         TESSALY_TM_ORIGIN_DEP_PATH, lib + "/" + dependency},
        {"DT_RPATH $ORIGIN/../lib, no SONAME", TESSALY_TM_ORIGIN_ORIGINRPATH_PATH, "pkcs11/libvendor-pkcs11.so",
         TESSALY_TM_ORIGIN_DEP_PATH, "lib/" + dependency},
        {"absolute run path, no SONAME", TESSALY_TM_ORIGIN_ABSOLUTE_PATH, "libvendor-pkcs11.so",
         TESSALY_TM_ORIGIN_DEP_PATH, runPathDir + "/" + dependency},
        {"$ORIGIN, SONAME", TESSALY_TM_ORIGIN_SONAME_PATH, "libvendor-pkcs11.so", TESSALY_TM_ORIGIN_SONAMEDEP_PATH,
         "libtessaly_tm_origin_sonamedep.so"},
    };
    int n = 0;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string dir = fixture::ScratchDir("layout-" + std::to_string(++n));
        std::error_code ec;
        std::filesystem::remove_all(runPathDir, ec);
        std::filesystem::create_directories(runPathDir);
        const std::string module = dir + "/" + layout.moduleAt;
        CopyFile(layout.module, module);
        if (layout.dependency)
            CopyFile(layout.dependency,
                     layout.dependencyAt[0] == '/' ? layout.dependencyAt : dir + "/" + layout.dependencyAt);
        void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_EQ(nullptr, h) << "loaded already: the case would show nothing";

        int status = 0;
        const std::vector<std::string> toolSlots = ToolSlots(module, &status);
        if (layout.dependency) {
            ASSERT_EQ(0, status) << "pkcs11-tool does not load the module";
            ASSERT_EQ(2u, toolSlots.size());
            try {
                CPKCS11Context context(module.c_str(), layout.name, nullptr);
                EXPECT_EQ(toolSlots, LayerSlots(context));
                Dl_info info;
                ASSERT_NE(0, dladdr(reinterpret_cast<void*>(context.GetFunctionList()->C_GetInfo), &info));
                const std::string name = info.dli_fname ? info.dli_fname : "";
                EXPECT_EQ(module.substr(module.rfind('/')), name.substr(name.rfind('/'))) << name;
            } catch (const CTSYException& e) {
                ADD_FAILURE() << e.what();
            }
        } else {
            EXPECT_NE(0, status) << "pkcs11-tool loads the module without its library";
            std::string message;
            uint32_t kind = 0;
            try {
                CPKCS11Context context(module.c_str(), "Refused", nullptr);
                ADD_FAILURE() << "loaded without its library";
            } catch (const CTSYException& e) {
                message = e.what();
                kind = e.GetFlag();
            }
            // The loader's own words, as a plain load of the path gives them.
            dlerror();
            ASSERT_EQ(nullptr, dlopen(module.c_str(), RTLD_LAZY));
            const char* pszLoader = dlerror();
            EXPECT_EQ(std::string("Refused: ") + (pszLoader ? pszLoader : ""), message);
            EXPECT_EQ(uint32_t(TSY_KIND_LOAD_FAILED), kind);
        }
    }
}

namespace {

std::vector<std::string> LinkFolders(const std::string& base)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(base))
        if (entry.path().filename().string().rfind("tessaly-module-", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

void MakeOld(const std::string& path)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 120;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The ID of a process that has ended.
pid_t EndedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

} // namespace

// A run killed while the loader has a module leaves its link's folder; the next run removes it
// at its first load.
TEST(ModuleFile, LinkFolderOfARunKilledInTheLoaderIsRemovedByTheNextRun)
{
    const std::string base = fixture::ScratchDir("killed-base");
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        g_killInLoader = true;
        try {
            CPKCS11Context context(testmodule::ModulePath(), "Killed", nullptr);
        } catch (...) {
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(killed, waitpid(killed, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed in the loader";
    const std::vector<std::string> left = LinkFolders(base);
    ASSERT_EQ(1u, left.size()) << "the killed run left no folder: the test would show nothing";
    MakeOld(base + "/" + left[0]);

    const pid_t next = fork();
    ASSERT_GE(next, 0);
    if (next == 0) {
        setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        int code = 1;
        try {
            CPKCS11Context context(testmodule::ModulePath(), "Next", nullptr);
            code = 0;
        } catch (...) {
        }
        _exit(code);
    }
    ASSERT_EQ(next, waitpid(next, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the next run did not load the module";
    EXPECT_EQ(std::vector<std::string>(), LinkFolders(base));
}

// Only folders of the user's own, untouched for the age given, of a process that no longer runs,
// holding nothing but links, go; another running instance's never does.
TEST(ModuleFile, OnlyFoldersOfEndedRunsAreRemoved)
{
    const std::string base = fixture::ScratchDir("left-base");
    const std::string ended = std::to_string(EndedProcess());
    const std::string running = std::to_string(getppid());
    const std::string self = std::to_string(getpid());
    const struct {
        const char* what;
        std::string name;
        bool old;
        const char* extra;   // another file in the folder
        bool otherUser;
        bool removed;
    } cases[] = {
        {"ended run, old", "tessaly-module-" + ended + "-1-aaaaaa", true, nullptr, false, true},
        {"ended run, just made", "tessaly-module-" + ended + "-2-bbbbbb", false, nullptr, false, false},
        {"running process", "tessaly-module-" + running + "-1-cccccc", true, nullptr, false, false},
        {"this process", "tessaly-module-" + self + "-1-dddddd", true, nullptr, false, false},
        {"ended run, holding a file of its own", "tessaly-module-" + ended + "-3-eeeeee", true, "notes.txt", false,
         false},
        {"ended run of another user", "tessaly-module-" + ended + "-4-ffffff", true, nullptr, true, false},
        {"another name", "tessaly-modules-" + ended + "-1-gggggg", true, nullptr, false, false},
    };
    const bool bRoot = geteuid() == 0;
    for (const auto& c : cases) {
        if (c.otherUser && !bRoot)
            continue;   // only root makes a folder another user owns
        const std::string folder = base + "/" + c.name;
        ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700)) << c.what;
        ASSERT_EQ(0, ::symlink("/proc/self/fd/7", (folder + "/libmodule.so").c_str())) << c.what;
        if (c.extra)
            fixture::WriteText(folder + "/" + c.extra, "kept\n");
        if (c.otherUser) {
            ASSERT_EQ(0, ::lchown((folder + "/libmodule.so").c_str(), 65534, 65534));
            ASSERT_EQ(0, ::chown(folder.c_str(), 65534, 65534));
        }
        if (c.old)
            MakeOld(folder);
    }
    // A link in a folder's place, to a folder of links elsewhere: never followed.
    const std::string elsewhere = fixture::ScratchDir("left-elsewhere");
    ASSERT_EQ(0, ::symlink("/proc/self/fd/7", (elsewhere + "/libmodule.so").c_str()));
    const std::string linked = base + "/tessaly-module-" + ended + "-5-hhhhhh";
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), linked.c_str()));
    MakeOld(linked);

    RemoveLeftLinkFolders(base, 60);

    struct stat info;
    for (const auto& c : cases) {
        if (c.otherUser && !bRoot)
            continue;
        const std::string folder = base + "/" + c.name;
        EXPECT_EQ(c.removed, ::lstat(folder.c_str(), &info) != 0) << c.what;
        if (c.extra) {
            EXPECT_EQ(0, ::lstat((folder + "/" + c.extra).c_str(), &info)) << c.what;
        }
    }
    EXPECT_EQ(0, ::lstat(linked.c_str(), &info));
    EXPECT_EQ(0, ::lstat((elsewhere + "/libmodule.so").c_str(), &info));
}

// A module loaded by its path (it takes its library from its folder) is checked again when the
// path no longer names the file checked: a copy cut short renamed over it is refused as such,
// never mapped (a load of it dies with SIGBUS in the loader, so it runs in a child).
TEST(ModuleFile, ModuleLoadedByItsPathIsCheckedAgainWhenReplaced)
{
    const std::string dir = fixture::ScratchDir("swapped-origin");
    const std::string module = dir + "/libvendor-pkcs11.so";
    const std::string cut = dir + "/libvendor-pkcs11-cut.so";
    fixture::WriteBytes(module, fixture::ReadBytes(TESSALY_TM_ORIGIN_SONAME_PATH));
    fixture::WriteBytes(dir + "/libtessaly_tm_origin_sonamedep.so", fixture::ReadBytes(TESSALY_TM_ORIGIN_SONAMEDEP_PATH));
    fixture::WriteCutShort(module, cut, fixture::LoadableEnd(module) / 2);
    g_from = cut;
    g_to = module;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_armedAtStat = true;
        int status = 2;
        try {
            CPKCS11Context context(module.c_str(), "Swapped", nullptr);
        } catch (const CTSYException& e) {
            status = !g_armedAtStat && e.GetCode() == TSY_MODULE_CUT_SHORT ? 0 : 3;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_FALSE(WIFSIGNALED(status)) << "the load died of signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << WEXITSTATUS(status) << " (2: the replaced file was loaded, 3: refused otherwise or "
        << "nothing was swapped)";
}
