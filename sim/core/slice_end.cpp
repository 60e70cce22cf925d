// What it means when the core leaves a slice early: a trapped FP instruction, a bus error
// from a register block, a CPU exception Unicorn raised, or an access it could not make (one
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
    if (pending_intr_ < 0) return;
    int intno = pending_intr_;
    pending_intr_ = -1;
    switch (intno) {
    case 8: // exception exit: a branch to EXC_RETURN
        x.exception_return(intr_pc_ | 1u);
        break;
    case 3: // prefetch abort
        if (intr_pc_ >= 0xFFFFFF00)
            x.exception_return(intr_pc_ | 1u);
        else
            x.fault(kMemManage, kIaccviol, intr_pc_);
        break;
    case 2: // SVC: the PC is already past the instruction
        x.fault(kSvcall, 0, intr_pc_);
        break;
    case 1:
        x.fault(kUsageFault, kUndefinstr, intr_pc_);
        break;
    case 4:
        x.fault(kBusFault, kPreciserr, last_pc_);
        break;
    case 7: // BKPT without a debugger
        x.hfsr |= 1u << 31;
        x.fault(kHardFault, 0, intr_pc_);
        break;
    case 17:
        x.fault(kUsageFault, kNocp, intr_pc_);
        break;
    case 18:
        x.fault(kUsageFault, kInvstate, intr_pc_);
        break;
    case 22:
        x.fault(kUsageFault, kUnaligned, last_pc_);
        break;
    case 23:
        x.fault(kUsageFault, kDivbyzero, last_pc_);
        break;
    default:
        m_.warn("unexpected core exception " + std::to_string(intno) + " at " + hex(intr_pc_));
        x.fault(kHardFault, 0, intr_pc_);
        break;
    }
}

void Scheduler::settle_error(int err) {
    Exceptions& x = m_.exc;
    auto e = uc_err(err);
    uint32_t at = bad_addr_.value_or(pc);
    if (e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT) {
        if (call_return && at == *call_return) {
            returned_ = true;
            halt = Halt::returned;
            halt_pc = at;
            pc = at;
        } else if (at >= 0xFFFFFF00) {
            x.exception_return(at | 1u);
        } else if (e == UC_ERR_FETCH_PROT && m_.mpu->restricts(at)) {
            x.fault(kMemManage, kIaccviol, at);
        } else {
            x.fault(kBusFault, kIbuserr, at);
        }
    } else if ((e == UC_ERR_WRITE_PROT || e == UC_ERR_READ_PROT) && m_.mpu->restricts(at)) {
        x.mmfar = at;
        x.fault(kMemManage, kDaccviol | kMmarvalid, last_pc_);
    } else if (e == UC_ERR_READ_UNMAPPED || e == UC_ERR_WRITE_UNMAPPED || e == UC_ERR_WRITE_PROT ||
               e == UC_ERR_READ_PROT) {
        x.bfar = at;
        x.fault(kBusFault, kPreciserr | kBfarvalid, last_pc_);
    } else if (e == UC_ERR_INSN_INVALID) {
        x.fault(kUsageFault, kUndefinstr, pc);
    } else {
        m_.warn(std::string("emulator stopped: ") + uc_strerror(e));
        halt = Halt::hardfault;
        halt_pc = pc;
    }
}

} // namespace larkfirm::sim
