#include <stdio.h>
#include <time.h>
static double now(void){struct timespec t;clock_gettime(CLOCK_MONOTONIC,&t);return t.tv_sec+t.tv_nsec*1e-9;}
/* The inner loop of bench/programs/loops.fth as the optimiser lays it:
   s += (i*j) ^ (i+j), with j the count. (a) the count on the return
   stack, dec dword [esp]; (b) the count in ecx. */
unsigned mem(unsigned n, unsigned i){unsigned s=0;
 __asm__ volatile("push %1\n1:\n mov (%%esp),%%edx\n dec %%edx\n mov %%edx,%%ebx\n imul %2,%%ebx\n add %2,%%edx\n xor %%ebx,%%edx\n add %%edx,%0\n decl (%%esp)\n jnz 1b\n add $4,%%esp\n":"+r"(s):"r"(n),"r"(i):"ebx","edx","cc","memory");return s;}
unsigned reg(unsigned n, unsigned i){unsigned s=0;
 __asm__ volatile("mov %1,%%ecx\n1:\n lea -1(%%ecx),%%edx\n mov %%edx,%%ebx\n imul %2,%%ebx\n add %2,%%edx\n xor %%ebx,%%edx\n add %%edx,%0\n dec %%ecx\n jnz 1b\n":"+r"(s):"r"(n),"r"(i):"ebx","ecx","edx","cc");return s;}
int main(){unsigned r1=0,r2=0;double best1=1e9,best2=1e9;
 for(int k=0;k<7;k++){double t=now();for(unsigned i=0;i<2000;i++)r1+=mem(10000,i);t=now()-t;if(t<best1)best1=t;
  t=now();for(unsigned i=0;i<2000;i++)r2+=reg(10000,i);t=now()-t;if(t<best2)best2=t;}
 printf("%u %u dec[esp] %.2f ns/pass, count in ecx %.2f ns/pass\n",r1,r2,best1/2e7*1e9,best2/2e7*1e9);}
