/* A program that exits with 0 at once and makes no other system call: no C library, no loader.
   Started by a worker that could execve, it would run under the worker's filter and end the
   report without its answer, where a program with a loader would be killed by the filter in its
   first open and look as if the execve itself had been refused. */
#if defined(__x86_64__)
__attribute__((naked, noreturn)) void ExitAtOnce(void) {
    __asm__ volatile("mov $231, %eax\n\txor %edi, %edi\n\tsyscall");
}
#elif defined(__i386__)
__attribute__((naked, noreturn)) void ExitAtOnce(void) {
    __asm__ volatile("mov $252, %eax\n\txor %ebx, %ebx\n\tint $0x80");
}
#elif defined(__aarch64__)
__attribute__((naked, noreturn)) void ExitAtOnce(void) {
    __asm__ volatile("mov x8, #94\n\tmov x0, #0\n\tsvc #0");
}
#else
#error "no exit for this architecture"
#endif
