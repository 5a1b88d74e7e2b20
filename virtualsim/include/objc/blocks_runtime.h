/* GNUstep's headers ask for libobjc2's blocks header when clang compiles
   with blocks; on GCC's runtime the blocks runtime is libBlocksRuntime. */
#include <Block.h>
