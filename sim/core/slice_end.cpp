// What it means when the core leaves a slice early: a trapped FP instruction, a bus error
// from a register block, a trap the engine raised, or an access it could not make (one
// the MPU refused is a MemManage fault).
#include "core/machine.h"
#include "core/scheduler.h"
#include "models/mpu.h"

namespace larkfirm::sim {

void Scheduler::settle_slice() {
    Exceptions& x = m_.exc;
    if (nocp_pc_) {
        pc = *nocp_pc_;
        x.fault(kUsageFault, kNocp, pc);
        return;
    }
    if (mmio_bus_error_) {
        x.fault(kBusFault, kPreciserr | kBfarvalid, last_pc_);
        return;
    }
    if (!pending_trap_) return;
    Trap t = *pending_trap_;
    pending_trap_.reset();
    switch (t) {
    case Trap::exception_exit: // a branch to EXC_RETURN
        x.exception_return(intr_pc_ | 1u);
        break;
    case Trap::prefetch_abort:
        if (intr_pc_ >= 0xFFFFFF00)
            x.exception_return(intr_pc_ | 1u);
        else
            x.fault(kMemManage, kIaccviol, intr_pc_);
        break;
    case Trap::svc: //: the PC is already past the instruction
        x.fault(kSvcall, 0, intr_pc_);
        break;
    case Trap::undefined:
        x.fault(kUsageFault, kUndefinstr, intr_pc_);
        break;
    case Trap::data_abort:
        x.fault(kBusFault, kPreciserr, last_pc_);
        break;
    case Trap::bkpt: // BKPT without a debugger
        x.hfsr |= 1u << 31;
        x.fault(kHardFault, 0, intr_pc_);
        break;
    case Trap::nocp:
        x.fault(kUsageFault, kNocp, intr_pc_);
        break;
    case Trap::invstate:
        x.fault(kUsageFault, kInvstate, intr_pc_);
        break;
    case Trap::unaligned:
        x.fault(kUsageFault, kUnaligned, last_pc_);
        break;
    case Trap::divbyzero:
        x.fault(kUsageFault, kDivbyzero, last_pc_);
        break;
    default:
        m_.warn("unexpected core exception at " + hex(intr_pc_));
        x.fault(kHardFault, 0, intr_pc_);
        break;
    }
}

void Scheduler::settle_error(RunEnd e) {
    Exceptions& x = m_.exc;
    uint32_t at = bad_addr_.value_or(pc);
    if (e == RunEnd::fetch_unmapped || e == RunEnd::fetch_prot) {
        if (call_return && at == *call_return) {
            returned_ = true;
            halt = Halt::returned;
            halt_pc = at;
            pc = at;
        } else if (at >= 0xFFFFFF00) {
            x.exception_return(at | 1u);
        } else if (e == RunEnd::fetch_prot && m_.mpu->restricts(at)) {
            x.fault(kMemManage, kIaccviol, at);
        } else {
            x.fault(kBusFault, kIbuserr, at);
        }
    } else if ((e == RunEnd::write_prot || e == RunEnd::read_prot) && m_.mpu->restricts(at)) {
        x.mmfar = at;
        x.fault(kMemManage, kDaccviol | kMmarvalid, last_pc_);
    } else if (e == RunEnd::read_unmapped || e == RunEnd::write_unmapped ||
               e == RunEnd::write_prot || e == RunEnd::read_prot) {
        x.bfar = at;
        x.fault(kBusFault, kPreciserr | kBfarvalid, last_pc_);
    } else if (e == RunEnd::insn_invalid) {
        x.fault(kUsageFault, kUndefinstr, pc);
    } else {
        m_.warn("emulator stopped: " + m_.cpu.engine().describe(e));
        halt = Halt::hardfault;
        halt_pc = pc;
    }
}

} // namespace larkfirm::sim
