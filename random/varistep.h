/* varistep: the exports of libvaristep.so and varistep.dll (stdcall, plain
 * names). */
#ifndef VARISTEP_H
#define VARISTEP_H

#include <stdint.h>

#define VARISTEP_API __attribute__((stdcall))

/* The assembly's symbols are plain names. An ELF compiler names C symbols
 * so; a Windows one adds an underscore and a stdcall "@n" unless told the
 * name, which a program linking the objects statically needs. */
#ifdef _WIN32
#define VARISTEP_SYMBOL(name) __asm__(#name)
#else
#define VARISTEP_SYMBOL(name)
#endif

#ifdef __cplusplus
extern "C" {
#endif

void VARISTEP_API TRandomInit(uint32_t seed) VARISTEP_SYMBOL(TRandomInit);
void VARISTEP_API TRandomInitByArray(const uint32_t* seeds, int32_t length)
    VARISTEP_SYMBOL(TRandomInitByArray);
uint32_t VARISTEP_API TBRandom(void) VARISTEP_SYMBOL(TBRandom);
int32_t VARISTEP_API TIRandom(int32_t min, int32_t max) VARISTEP_SYMBOL(TIRandom);
double VARISTEP_API TRandom(void) VARISTEP_SYMBOL(TRandom);
double VARISTEP_API TRandom2(void) VARISTEP_SYMBOL(TRandom2);
long double VARISTEP_API TRandom3(void) VARISTEP_SYMBOL(TRandom3);

#ifdef __cplusplus
}
#endif

#endif
