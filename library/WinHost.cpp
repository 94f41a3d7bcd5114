// The Delphi host's run-time as the Windows DLL meets it: long strings come
// from borlndmm.dll, failures travel as objects of the host's Exception
// class, and the window handle goes to the VCL's Application object. Every
// function the host or its packages call here, and every one we call there,
// uses the register convention, which is GCC's regparm(3) for up to three
// parameters.
#include "library/WinHost.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#define PAYSYNC_REGISTER __attribute__((regparm(3)))

// The three memory functions of borlndmm.dll, imported under their decorated
// names (see borlndmm.def).
extern "C" {
__attribute__((dllimport)) PAYSYNC_REGISTER void* BorlndmmGetMem(int32_t size);
__attribute__((dllimport)) PAYSYNC_REGISTER int32_t BorlndmmFreeMem(void* block);
__attribute__((dllimport)) PAYSYNC_REGISTER void* BorlndmmReallocMem(void* block, int32_t size);
}

namespace paysync::win {
namespace {

void* HostGetMem(int32_t size) { return BorlndmmGetMem(size); }
int32_t HostFreeMem(void* block) { return BorlndmmFreeMem(block); }
void* HostReallocMem(void* block, int32_t size) { return BorlndmmReallocMem(block, size); }

// Priority 101 runs before every other static constructor of the DLL, so no
// string block is ever made by another allocator.
__attribute__((constructor(101))) void ConnectMemoryManager() { InstallHostMemoryManager(); }

// ---- The look-alike Exception class -------------------------------------
//
// A Delphi class pointer points just past a table of 19 slots; the host reads
// the slots at negative offsets (the vmt namespace). The parent slot holds
// the address of a variable that holds the parent class, as classes in
// packages do.

struct TVmtTable {
    void* selfPtr;
    void* intfTable;
    void* autoTable;
    void* initTable;
    void* typeInfo;
    void* fieldTable;
    void* methodTable;
    void* dynamicTable;
    const unsigned char* className;  // ShortString: length byte, characters
    int32_t instanceSize;
    void* const* parent;
    void* safeCallException;
    void* afterConstruction;
    void* beforeDestruction;
    void* dispatch;
    void* defaultHandler;
    void* newInstance;
    void* freeInstance;
    void* destroy;
};
static_assert(sizeof(TVmtTable) == 76, "the slots end where the class pointer points");

struct TDelphiClass {
    TVmtTable table;
    void* classStart;  // the class pointer; Exception adds no virtual methods
};

/// The instance layout of Delphi's Exception: class, Message, HelpContext.
struct TLookAlikeException {
    void* classPtr;
    char* message;
    int32_t helpContext;
};
static_assert(sizeof(TLookAlikeException) == 12, "the host's Exception instance size");
static_assert(offsetof(TLookAlikeException, message) == 4, "Message where the host reads it");
static_assert(offsetof(TLookAlikeException, helpContext) == kHelpContextOffset, "HelpContext where the host reads it");

extern TDelphiClass gTObjectClass;
extern TDelphiClass gExceptionClass;
extern TLookAlikeException gOutOfMemory;

void* const gTObjectRef = &gTObjectClass.classStart;

PAYSYNC_REGISTER int32_t SafeCallException(void*, void*, void*) { return int32_t(0x8000FFFF); }  // E_UNEXPECTED
PAYSYNC_REGISTER void NoOp(void*) {}
PAYSYNC_REGISTER void NoOpMessage(void*, void*) {}

PAYSYNC_REGISTER void* NewInstance(void* cls) {
    const auto* table = reinterpret_cast<const TVmtTable*>(static_cast<char*>(cls) + vmt::SelfPtr);
    void* instance = BorlndmmGetMem(table->instanceSize);
    if (!instance) return nullptr;
    std::memset(instance, 0, size_t(table->instanceSize));
    *static_cast<void**>(instance) = cls;
    return instance;
}

PAYSYNC_REGISTER void FreeInstance(void* self) {
    if (self == &gOutOfMemory) return;
    auto* e = static_cast<TLookAlikeException*>(self);
    if (*static_cast<void**>(self) == &gExceptionClass.classStart) {
        const AnsiString message = AnsiString::Adopt(e->message);  // its reference is given back here
        e->message = nullptr;
    }
    BorlndmmFreeMem(self);
}

// Destroy: EAX = the object, DL = 1 when the object is to be freed as well.
PAYSYNC_REGISTER void Destroy(void* self, uint32_t outermost) {
    if (self && (outermost & 0xFF)) FreeInstance(self);
}

constexpr unsigned char kTObjectName[] = "\x07TObject";
constexpr unsigned char kExceptionName[] = "\x09" "Exception";

TDelphiClass MakeClass(TDelphiClass& cls, const unsigned char* name, int32_t instanceSize, void* const* parent) {
    TDelphiClass made{};
    made.table.selfPtr = &cls.classStart;
    made.table.className = name;
    made.table.instanceSize = instanceSize;
    made.table.parent = parent;
    made.table.safeCallException = reinterpret_cast<void*>(&SafeCallException);
    made.table.afterConstruction = reinterpret_cast<void*>(&NoOp);
    made.table.beforeDestruction = reinterpret_cast<void*>(&NoOp);
    made.table.dispatch = reinterpret_cast<void*>(&NoOpMessage);
    made.table.defaultHandler = reinterpret_cast<void*>(&NoOpMessage);
    made.table.newInstance = reinterpret_cast<void*>(&NewInstance);
    made.table.freeInstance = reinterpret_cast<void*>(&FreeInstance);
    made.table.destroy = reinterpret_cast<void*>(&Destroy);
    return made;
}

TDelphiClass gTObjectClass = MakeClass(gTObjectClass, kTObjectName, 4, nullptr);
TDelphiClass gExceptionClass =
    MakeClass(gExceptionClass, kExceptionName, int32_t(sizeof(TLookAlikeException)), &gTObjectRef);

constinit TConstString kOutOfMemoryText("Out of memory");
TLookAlikeException gOutOfMemory{&gExceptionClass.classStart, kOutOfMemoryText.chars, kOutOfMemoryContext};

void* NewLookAlikeException(const AnsiString& message) noexcept {
    void* instance = NewInstance(&gExceptionClass.classStart);
    if (!instance) return &gOutOfMemory;
    try {
        AnsiString own(message.c_str(), size_t(message.Length()));  // a block of the object's own
        static_cast<TLookAlikeException*>(instance)->message = own.Release();
    } catch (...) {
        BorlndmmFreeMem(instance);
        return &gOutOfMemory;
    }
    return instance;
}

// ---- Looking things up in the host's packages ---------------------------

bool Readable(const void* address, size_t size) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(address, &info, sizeof info) || info.State != MEM_COMMIT) return false;
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (!(info.Protect & kReadable) || (info.Protect & PAGE_GUARD)) return false;
    const auto end = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    return static_cast<const char*>(address) + size <= end;
}

bool IsClassPointer(void* candidate) {
    if (!candidate) return false;
    void* const* self = reinterpret_cast<void* const*>(static_cast<char*>(candidate) + vmt::SelfPtr);
    return Readable(self, sizeof(void*)) && *self == candidate;
}

// A package exports a class either as the class itself or as a variable that
// holds it; both are accepted.
void* AsClass(void* exported) {
    if (IsClassPointer(exported)) return exported;
    if (exported && Readable(exported, sizeof(void*))) {
        void* held = *static_cast<void**>(exported);
        if (IsClassPointer(held)) return held;
    }
    return nullptr;
}

// The export of module whose name begins with prefix: the package names a
// method with the types of its parameters appended, which we need not spell.
FARPROC FindExportByPrefix(HMODULE module, const char* prefix) {
    auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress || !dir.Size) return nullptr;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const size_t length = std::strlen(prefix);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* name = reinterpret_cast<const char*>(base + names[i]);
        if (std::strncmp(name, prefix, length) != 0) continue;
        const DWORD rva = functions[ordinals[i]];
        if (rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size) continue;  // a forwarder
        return reinterpret_cast<FARPROC>(base + rva);
    }
    return nullptr;
}

// HelpContext set in an object of either class, whose layout is Delphi's.
void* WithHelpContext(void* object, int32_t helpContext) noexcept {
    if (object != &gOutOfMemory)
        std::memcpy(static_cast<char*>(object) + kHelpContextOffset, &helpContext, sizeof helpContext);
    return object;
}

}  // namespace

void InstallHostMemoryManager() noexcept { SetMemoryManager({HostGetMem, HostFreeMem, HostReallocMem}); }

namespace {

// rtl70.bpl when it is in the process, looked up at the first raise and
// again after each InitSyncDLL and FreeSyncDll (SetVclApplicationHandle). A
// host's run-time packages are loaded with it and stay until it ends, so
// the answer does not change between; and under Wine GetModuleHandle of a
// module that is not loaded searches the DLL path for its file, which was
// most of the cost of a refused call (0.1-0.9 ms at every raise).
std::atomic<HMODULE> gRtl{nullptr};
std::atomic<bool> gRtlLooked{false};

HMODULE HostRtl() noexcept {
    if (!gRtlLooked.load()) {
        gRtl.store(GetModuleHandleA("rtl70.bpl"));
        gRtlLooked.store(true);
    }
    return gRtl.load();
}

}  // namespace

void* NewHostException(const AnsiString& message, int32_t helpContext) noexcept {
    if (HMODULE rtl = HostRtl()) {
        void* cls = AsClass(reinterpret_cast<void*>(GetProcAddress(rtl, "@Sysutils@Exception@")));
        auto* create = reinterpret_cast<PAYSYNC_REGISTER void* (*)(void*, uint32_t, char*)>(reinterpret_cast<void*>(
            GetProcAddress(rtl, "@Sysutils@Exception@$bctr$qqrx17System@AnsiString")));
        if (cls && create) {
            // The constructor takes its own reference on the message; ours is
            // given back when `text` goes.
            const AnsiString text = message;
            if (void* object = create(cls, 1, text.Data())) return WithHelpContext(object, helpContext);
        }
    }
    return WithHelpContext(NewLookAlikeException(message), helpContext);
}

void SetVclApplicationHandle(uint32_t handle) {
    gRtlLooked.store(false);
    HMODULE vcl = GetModuleHandleA("vcl70.bpl");
    if (!vcl) return;
    auto* application = reinterpret_cast<void**>(GetProcAddress(vcl, "@Forms@Application"));
    auto* setHandle = reinterpret_cast<PAYSYNC_REGISTER void (*)(void*, uint32_t)>(
        reinterpret_cast<void*>(FindExportByPrefix(vcl, "@Forms@TApplication@SetHandle$qqr")));
    if (!application || !setHandle || !Readable(application, sizeof(void*)) || !*application) return;
    setHandle(*application, handle);
}

}  // namespace paysync::win
