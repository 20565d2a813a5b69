/* varistep: the exports of libvaristep.so (stdcall, plain names). */
#ifndef VARISTEP_H
#define VARISTEP_H

#include <stdint.h>

#define VARISTEP_API __attribute__((stdcall))

#ifdef __cplusplus
extern "C" {
#endif

void VARISTEP_API TRandomInit(uint32_t seed);
void VARISTEP_API TRandomInitByArray(const uint32_t* seeds, int32_t length);
uint32_t VARISTEP_API TBRandom(void);
int32_t VARISTEP_API TIRandom(int32_t min, int32_t max);
double VARISTEP_API TRandom(void);
double VARISTEP_API TRandom2(void);
long double VARISTEP_API TRandom3(void);

#ifdef __cplusplus
}
#endif

#endif
