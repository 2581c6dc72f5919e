// Faults: how a guest call that goes wrong is named and reported.
#include "machine.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <string>

#include "engine.h"

namespace guest {

using namespace engine;

// Each kind has its own phrase; "fault" is returned only for a value outside the listed kinds. The
// results are string literals, so the pointer stays valid for the life of the program.
const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::BadRead: return "bad read";
    case FaultKind::BadWrite: return "bad write";
    case FaultKind::BadFetch: return "bad fetch";
    case FaultKind::IllegalInstruction: return "illegal instruction";
    case FaultKind::CpuException: return "CPU exception";
    case FaultKind::Budget: return "instruction budget exhausted";
    case FaultKind::CallingConvention: return "calling convention broken";
    case FaultKind::HostCall: return "unsupported host call";
    case FaultKind::HostLimit: return "host limit reached";
  }
  return "fault";
}

// The address is named only for the three memory kinds. Detail goes in parentheses, then the pc,
// then the instruction text after a colon, e.g. "guest fault in R: bad read at A, pc P: mov eax,
// [ebx]".
static std::string FaultMessage(FaultKind kind, const std::string& routine, uint32_t pc,
                                uint32_t address, const std::string& instruction,
                                const std::string& detail) {
  std::string m = "guest fault in " + routine + ": " + FaultKindName(kind);
  if (kind == FaultKind::BadRead || kind == FaultKind::BadWrite || kind == FaultKind::BadFetch)
    m += " at " + text::HexNumber(address);
  if (!detail.empty()) m += " (" + detail + ")";
  m += ", pc " + text::HexNumber(pc);
  if (!instruction.empty()) m += ": " + instruction;
  return m;
}

// The base class is initialised before the members, so FaultMessage sees r, i and d before they
// are moved into the fields.
Fault::Fault(FaultKind k, std::string r, uint32_t p, uint32_t a, std::string i, std::string d)
    : std::runtime_error(FaultMessage(k, r, p, a, i, d)),
      kind(k), routine(std::move(r)), pc(p), address(a), instruction(std::move(i)), detail(std::move(d)) {}

// The first of text_, literal_ and call_ that is set gives the name. call_ builds it from make_
// only when asked, and an empty name results when none is set.
std::string RoutineName::str() const {
  if (text_ != nullptr) return *text_;
  if (literal_ != nullptr) return literal_;
  if (call_ != nullptr) return call_(make_);
  return "";
}

void Machine::OnNoAccess(uc_struct*, int, uint64_t, int, int64_t, void*) {}

// Records the access type, the address and the EIP of the access for raiseFromError to report.
// Returning false makes the engine stop the run with a memory error.
bool Machine::OnInvalidMemory(uc_struct* uc, int type, uint64_t address, int, int64_t, void* self) {
  auto* m = static_cast<Machine*>(self);
  m->memFaultType_ = type;
  m->memFaultAddress_ = static_cast<uint32_t>(address);
  uc_reg_read(uc, UC_X86_REG_EIP, &m->memFaultPc_);
  return false;
}

// Reads one byte at a time, up to 16 (the longest x86 instruction), stopping at the first
// unreadable byte. This lets an instruction just before an unmapped page still be decoded. Returns
// empty when nothing can be read or decoded.
std::string Machine::disassemble(uint32_t address) const {
  if (disassembler_ == nullptr) return "";
  uint8_t bytes[16];
  size_t n = 0;
  while (n < sizeof bytes && uc_mem_read(uc_, address + n, bytes + n, 1) == UC_ERR_OK) ++n;
  if (n == 0) return "";
  csh cs = reinterpret_cast<csh>(disassembler_);
  cs_insn* insn = nullptr;
  std::string text;
  if (cs_disasm(cs, bytes, n, address, 1, &insn) == 1) {
    // op_str is empty for instructions without operands, such as "ret", so no space is added then.
    text = std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str;
    cs_free(insn, 1);
  }
  return text;
}

// The counted block is first cut back to the faulting instruction. For data faults that is the pc
// the memory hook saved, and for other errors it is EIP. Fetch faults leave the count as it is.
void Machine::raiseFromError(int err, const RoutineName& name) {
  uint32_t eip = 0;
  uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
  const std::string routine = name.str();
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_WRITE_UNALIGNED:
      settleBlock(memFaultPc_);
      break;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNALIGNED:
      break;
    default:
      settleBlock(eip);
  }
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_READ_UNALIGNED:
      throw Fault(FaultKind::BadRead, routine, memFaultPc_, memFaultAddress_, disassemble(memFaultPc_), "");
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_WRITE_UNALIGNED:
      throw Fault(FaultKind::BadWrite, routine, memFaultPc_, memFaultAddress_, disassemble(memFaultPc_), "");
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNALIGNED:
      // For a fetch fault the pc reported is the address that could not be fetched, which has no
      // bytes to disassemble.
      throw Fault(FaultKind::BadFetch, routine, memFaultAddress_, memFaultAddress_, "", "");
    case UC_ERR_INSN_INVALID:
      throw Fault(FaultKind::IllegalInstruction, routine, eip, eip, disassemble(eip), "");
    default:
      // The engine's own error text becomes the detail.
      throw Fault(FaultKind::CpuException, routine, eip, eip, disassemble(eip), uc_strerror(static_cast<uc_err>(err)));
  }
}

}  // namespace guest
