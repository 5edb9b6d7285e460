#include "cdecl_probe.h"

namespace {

struct ProbeRecord {
  std::int32_t stack_moved;
  std::uint32_t ebx_change;  // sentinel XOR value after the call: 0 when kept
  std::uint32_t esi_change;
  std::uint32_t edi_change;
};

}  // namespace

// The call is made in assembly because the compiler may leave pushed
// arguments on the stack across several calls, and would hide what the
// callee did with ESP and with the callee-saved registers.
extern "C" std::uint32_t OstrelCdeclProbe(const void* function, const std::uint32_t* arguments,
                                          std::uint32_t count, std::uint32_t misalign,
                                          ProbeRecord* record);

asm(R"(
  .text
  .globl _OstrelCdeclProbe
  .def _OstrelCdeclProbe; .scl 2; .type 32; .endef
_OstrelCdeclProbe:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  subl $4, %esp                 # -16(%ebp): ESP the callee must leave
  movl 16(%ebp), %ecx           # count
  movl 12(%ebp), %edx           # arguments
  # Reserve room so that, once the arguments are pushed, ESP is `misalign`
  # bytes below a 16-byte boundary.
  leal 0(,%ecx,4), %ebx
  movl %esp, %eax
  subl %ebx, %eax
  andl $-16, %eax
  subl 20(%ebp), %eax
  addl %ebx, %eax
  movl %eax, %esp
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%edx,%ecx,4)
  jmp 1b
2:
  movl %esp, -16(%ebp)
  movl $0x0B5E0B5E, %ebx
  movl $0x05E105E1, %esi
  movl $0x0D1E0D1E, %edi
  movl 8(%ebp), %eax
  call *%eax
  movl 24(%ebp), %ecx           # record
  movl %esp, %edx
  subl -16(%ebp), %edx
  movl %edx, 0(%ecx)
  xorl $0x0B5E0B5E, %ebx
  movl %ebx, 4(%ecx)
  xorl $0x05E105E1, %esi
  movl %esi, 8(%ecx)
  xorl $0x0D1E0D1E, %edi
  movl %edi, 12(%ecx)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

namespace ostrel_test {

CdeclCall CallCdecl(const void* function, std::initializer_list<std::uint32_t> arguments,
                    std::uint32_t misalign) {
  const std::vector<std::uint32_t> words(arguments);
  ProbeRecord record{};
  CdeclCall call;
  call.result = OstrelCdeclProbe(function, words.data(), static_cast<std::uint32_t>(words.size()),
                                 misalign, &record);
  call.stack_moved = record.stack_moved;
  call.ebx_kept = record.ebx_change == 0;
  call.esi_kept = record.esi_change == 0;
  call.edi_kept = record.edi_change == 0;
  return call;
}

}  // namespace ostrel_test
