/*
 * Gives the host tests their footing: a module loaded from a test's own directory, its exports
 * bound to typed pointers, and the log and trace files read back as text. A test first copies
 * plug-ins into the directory, then loads the module, whose first call makes it load them, and
 * only then asks for definitions or compares the log. Messages the module sends to the host gather
 * in one process-wide list, which is emptied before each test. Unloading can be repeated, so a
 * test may do it early and leave the rest to the teardown.
 */
#include "module_case.h"

#include <cstring>
#include <memory>

namespace bctest {

namespace {

// The pointer's bits are copied because FARPROC has another signature than Fn. An export that is
// not found gives a null Fn, which must not be called.
template <typename Fn> Fn Bind(HMODULE hModule, const char* name) {
    FARPROC pfn = GetProcAddress(hModule, name);
    Fn fn;
    std::memcpy(&fn, &pfn, sizeof fn);
    return fn;
}

// The text is copied into a string, so the entry stays readable after the caller's buffer is gone.
// The list has no lock.
int32_t EXTFUNC_CALL RecordHostMessage(int32_t code, const char* text) {
    HostMessages().push_back(HostMessage{code, text != nullptr ? text : "(null)"});
    return 0;
}

} // namespace

std::wstring StaticModuleBuild() {
    return FromBuildPath(BC_MODULE_PATH);
}
std::wstring SharedUnwinderModuleBuild() {
    return FromBuildPath(BC_SHARED_MODULE_PATH);
}
std::wstring UnmarkedModuleBuild() {
    return FromBuildPath(BC_UNMARKED_MODULE_PATH);
}
std::wstring FixturePlugin(const std::wstring& fixture) {
    return FromBuildPath(BC_FIXTURE_DIR) + L"\\" + fixture + L".dll";
}
std::wstring FixtureHelper() {
    return FromBuildPath(BC_FIXTURE_HELPER);
}
std::wstring PlantedHelper() {
    return FromBuildPath(BC_PLANTED_HELPER);
}
// Every name but "libgcc" selects the winpthread DLL, a misspelt one too.
std::wstring SharedRuntimeDll(const char* which) {
    return FromBuildPath(std::string(which) == "libgcc" ? BC_LIBGCC_DLL : BC_WINPTHREAD_DLL);
}

LoadedModule::LoadedModule(const std::wstring& path) : hModule_(LoadLibraryW(path.c_str())) {
    if (hModule_ == nullptr)
        return;
    version_info = Bind<PFN_VERSION_INFO>(hModule_, EXTFUNC_NAME_VERSION_INFO);
    funcversion_info = Bind<PFN_FUNCVERSION_INFO>(hModule_, EXTFUNC_NAME_FUNCVERSION_INFO);
    user_definition = Bind<PFN_USER_DEFINITION>(hModule_, EXTFUNC_NAME_USER_DEFINITION);
    set_gv = Bind<PFN_SET_GV>(hModule_, EXTFUNC_NAME_SET_GV);
    simulation_setup = Bind<PFN_SIMULATION_SETUP>(hModule_, EXTFUNC_NAME_SIMULATION_SETUP);
    simulation_shutdown = Bind<PFN_SIMULATION_SHUTDOWN>(hModule_, EXTFUNC_NAME_SIMULATION_SHUTDOWN);
    korbat_external = Bind<PFN_KORBAT_EXTERNAL>(hModule_, EXTFUNC_NAME_KORBAT_EXTERNAL);
}

LoadedModule::~LoadedModule() {
    Unload();
}

// Clearing the handle makes a second call do nothing, so the destructor after an explicit Unload
// does not drop a second reference. The bound pointers keep their old values and must not be
// called afterwards.
void LoadedModule::Unload() {
    if (hModule_ != nullptr)
        FreeLibrary(hModule_);
    hModule_ = nullptr;
}

// The first cell carries the name's address as a 32-bit number. Ask only after an accepted
// definition, while the memory behind it is still mapped: a refused one leaves Define's filler
// there, which is no address to read.
std::string Definition::Name() const {
    const char* name = reinterpret_cast<const char*>(static_cast<intptr_t>(values[0]));
    return name != nullptr ? name : "(null)";
}

std::vector<HostMessage>& HostMessages() {
    static std::vector<HostMessage> messages;
    return messages;
}

HostGlobals ValidHostGlobals() {
    HostGlobals globals;
    std::memset(&globals, 0, sizeof globals);
    globals.startSentinel = HOSTGLOBALS_START_SENTINEL;
    globals.endSentinel = HOSTGLOBALS_END_SENTINEL;
    globals.messageCallback = &RecordHostMessage;
    return globals;
}

// Lines({"", "a"}) gives "\r\na\r\n": a leading empty string makes a search match only at the
// start of a line.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

void ModuleCase::SetUp() {
    HostMessages().clear();
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", dir_.File(L"trace.txt").c_str());
}

void ModuleCase::TearDown() {
    Unload();
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", nullptr);
}

void ModuleCase::AddPlugin(const std::wstring& fixture, const std::wstring& name) {
    ASSERT_TRUE(CopyFileW(FixturePlugin(fixture).c_str(), dir_.File(name).c_str(), FALSE))
        << Narrow(fixture);
}

void ModuleCase::AddFile(const std::wstring& name, const std::string& contents) {
    WriteFileBytes(dir_.File(name), ToBytes(contents));
}

void ModuleCase::AddHelper() {
    ASSERT_TRUE(CopyFileW(FixtureHelper().c_str(), dir_.File(L"fxhelper.dll").c_str(), FALSE));
}

LoadedModule& ModuleCase::Load(const std::wstring& build, const std::wstring& name,
                               const std::wstring& loadAs) {
    moduleName_ = name;
    // A file already there under this name is kept and build is ignored.
    if (GetFileAttributesW(dir_.File(name).c_str()) == INVALID_FILE_ATTRIBUTES) {
        EXPECT_TRUE(CopyFileW(build.c_str(), dir_.File(name).c_str(), FALSE));
    }
    // The new module is loaded before the old object is destroyed, so without an Unload in
    // between, a second Load of the same path only gets the copy already mapped.
    module_ = std::make_unique<LoadedModule>(dir_.File(loadAs.empty() ? name : loadAs));
    EXPECT_TRUE(module_->IsLoaded());
    // The plug-ins load at the first call, and hosts ask version_info first.
    if (module_->IsLoaded()) {
        EXPECT_EQ(module_->version_info(), EXTFUNC_VERSION);
    }
    return *module_;
}

void ModuleCase::Unload() {
    if (module_ != nullptr)
        module_->Unload();
}

std::string ModuleCase::LogText() const {
    return ReadFileText(ModulePath() + L".log");
}

std::string ModuleCase::TraceText() const {
    if (GetFileAttributesW(dir_.File(L"trace.txt").c_str()) == INVALID_FILE_ATTRIBUTES)
        return std::string();
    return ReadFileText(dir_.File(L"trace.txt"));
}

std::string ModuleCase::Prologue() const {
    return Lines({"Log file opened : Brindlecast starting", "",
                  "Starting " + ModulePathText() + " external function library manager."});
}

Definition ModuleCase::Define(int32_t number) {
    Definition def;
    // Cells the module must leave alone when it answers 0.
    for (int32_t& value : def.values)
        value = 0x5A5A5A5A;
    int32_t* v = def.values;
    def.result = module_->user_definition(number, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                          &v[7], &v[8], &v[9]);
    return def;
}

bool ModuleCase::IsLoadedNow(const std::wstring& name) const {
    return GetModuleHandleW(dir_.File(name).c_str()) != nullptr;
}

void ModuleCase::ExpectNoPluginLoaded(const std::vector<std::wstring>& names) const {
    for (const std::wstring& name : names)
        EXPECT_FALSE(IsLoadedNow(name)) << Narrow(name) << " is still loaded";
}

std::vector<std::string> ModuleCase::LoadOrder() const {
    std::vector<std::string> order;
    const std::string log = LogText();
    const std::string prefix = "\r\nLoaded " + Narrow(dir_.Path());
    // The search resumes one character on, not after the line, because the "\r\n" ending one entry
    // may also begin the next match. With a match at 40 and a prefix of 20 characters, the entry
    // starts at 60; a line end at 69 makes it 9 characters long.
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        const size_t start = at + prefix.size();
        order.push_back(log.substr(start, log.find("\r\n", start) - start));
    }
    return order;
}

} // namespace bctest
