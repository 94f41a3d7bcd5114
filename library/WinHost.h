// What the Windows DLL takes from its Delphi host's run-time: the shared
// memory manager of borlndmm.dll, the host's Exception class (rtl70.bpl, or a
// look-alike of ours), and the VCL application object (vcl70.bpl).
#pragma once

#include <cstdint>

#include "rtl/AnsiString.h"

namespace paysync::win {

/// Makes borlndmm.dll's SysGetMem, SysFreeMem and SysReallocMem the memory
/// manager of every long string. Runs once at load, before any other static
/// initialisation of the DLL.
void InstallHostMemoryManager() noexcept;

/// A new object of the host's Exception class whose Message is message and
/// whose HelpContext is helpContext (the call's outcome number), or of our
/// look-alike class when rtl70.bpl is not in the process (looked up at the
/// first raise and again after each SetVclApplicationHandle). The host owns
/// it: it frees it after its handler through the virtual Destroy. Never
/// fails: when no memory is left, a static "Out of memory" object of the
/// look-alike class stands in (its Destroy frees nothing; its HelpContext is
/// kOutOfMemoryContext).
void* NewHostException(const AnsiString& message, int32_t helpContext) noexcept;

/// The HelpContext of the static "Out of memory" object: the outcome FAILED.
constexpr int32_t kOutOfMemoryContext = 30;

/// Where Delphi's Exception instance holds HelpContext, in bytes (after the
/// class pointer and Message); the same in the host's class and ours.
constexpr int kHelpContextOffset = 8;

/// Hands handle to the Application object of vcl70.bpl
/// (TApplication.SetHandle) when that package is in the process; does
/// nothing otherwise. The next NewHostException looks for rtl70.bpl again.
void SetVclApplicationHandle(uint32_t handle);

/// Layout facts of a Delphi class (VMT) that the host relies on, as byte
/// offsets from the class pointer.
namespace vmt {
constexpr int SelfPtr = -76;
constexpr int ClassName = -44;
constexpr int InstanceSize = -40;
constexpr int Parent = -36;
constexpr int NewInstance = -12;
constexpr int FreeInstance = -8;
constexpr int Destroy = -4;
}  // namespace vmt

}  // namespace paysync::win
