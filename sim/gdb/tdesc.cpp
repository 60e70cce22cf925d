/*
 * Supplies the XML target description that tells GDB which registers exist, how wide they are and
 * in which order they are numbered. The text is a compile-time constant and the function only
 * hands out a view of it, so nothing is built or freed per call. Its numbering is the contract for
 * the regno values that Target::read_register and Target::write_register receive: moving, adding
 * or removing an entry renumbers those after it, and the code behind those calls has to change
 * with it.
 */
#include "tdesc.h"

namespace larkfirm::sim::gdb {

// The single registers are listed as registers of their own (GDB would otherwise make them
// up from d0-d15 and show them only among the float registers); they overlap d0-d15.
std::string_view target_xml() {
    // Only r0 states a regnum; GDB gives each later register the number after the one before,
    // across features too. So r0 to r12 are 0 to 12, sp 13, lr 14, pc 15, xpsr 16, d0 to d15 are
    // 17 to 32, fpscr 33, s0 to s31 are 34 to 65, and msp to control are 66 to 71. The overlap
    // shows in these numbers: d1 is 18, and its halves s2 and s3 are 36 and 37. The text starts
    // right after the opening parenthesis because an XML declaration may have nothing before it,
    // not even a newline.
    static constexpr std::string_view xml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.vfp">
    <reg name="d0" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d1" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d2" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d3" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d4" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d5" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d6" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d7" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d8" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d9" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d10" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d11" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d12" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d13" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d14" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d15" bitsize="64" type="ieee_double" group="float"/>
    <reg name="fpscr" bitsize="32" type="int" group="general"/>
    <reg name="s0" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s1" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s2" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s3" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s4" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s5" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s6" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s7" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s8" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s9" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s10" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s11" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s12" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s13" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s14" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s15" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s16" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s17" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s18" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s19" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s20" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s21" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s22" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s23" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s24" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s25" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s26" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s27" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s28" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s29" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s30" bitsize="32" type="ieee_single" group="general"/>
    <reg name="s31" bitsize="32" type="ieee_single" group="general"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr"/>
    <reg name="psp" bitsize="32" type="data_ptr"/>
    <reg name="primask" bitsize="32" type="int"/>
    <reg name="basepri" bitsize="32" type="int"/>
    <reg name="faultmask" bitsize="32" type="int"/>
    <reg name="control" bitsize="32" type="int"/>
  </feature>
</target>
)";
    // The view stays valid after the return because the literal it points to lives as long as the
    // program. Callers can therefore keep it or cut pieces from it with substr without copying the
    // text, but they cannot modify it.
    return xml;
}

} // namespace larkfirm::sim::gdb
