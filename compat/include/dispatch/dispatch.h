/* Linux stand-in for the part of libdispatch the tool uses: serial queues,
 * semaphores, groups and mach-clock times. Apple's
 * names and signatures, so that the same code builds against either.
 *
 * In C++ the object types form a struct hierarchy as in Apple's non-ObjC
 * mode, so that any object converts to dispatch_object_t without a cast. The
 * structs are empty handles: the library never constructs them, and each
 * handle is the address of the library's own object. */
#ifndef GLIMRA_COMPAT_DISPATCH_DISPATCH_H
#define GLIMRA_COMPAT_DISPATCH_DISPATCH_H

#include <stddef.h>
#include <stdint.h>

typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)

#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull
#define NSEC_PER_USEC 1000ull
#define USEC_PER_SEC 1000000ull

#ifdef __cplusplus
struct dispatch_object_s {};
struct dispatch_queue_s : dispatch_object_s {};
struct dispatch_queue_attr_s : dispatch_object_s {};
struct dispatch_semaphore_s : dispatch_object_s {};
struct dispatch_group_s : dispatch_object_s {};
typedef dispatch_object_s *dispatch_object_t;
#else
typedef void *dispatch_object_t;
#endif
typedef struct dispatch_queue_s *dispatch_queue_t;
typedef struct dispatch_queue_attr_s *dispatch_queue_attr_t;
typedef struct dispatch_semaphore_s *dispatch_semaphore_t;
typedef struct dispatch_group_s *dispatch_group_t;

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*dispatch_function_t)(void *);
#ifdef __BLOCKS__
typedef void (^dispatch_block_t)(void);
#endif

#define DISPATCH_QUEUE_SERIAL ((dispatch_queue_attr_t)NULL)
#define DISPATCH_CURRENT_QUEUE_LABEL ((dispatch_queue_t)NULL)

/* dispatch_time(DISPATCH_TIME_NOW, delta) counts from mach_absolute_time(). */
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

void dispatch_retain(dispatch_object_t object);
void dispatch_release(dispatch_object_t object);

dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr);
/* DISPATCH_CURRENT_QUEUE_LABEL names the queue running the caller ("" if none). */
const char *dispatch_queue_get_label(dispatch_queue_t queue);

#ifdef __BLOCKS__
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
#endif

dispatch_semaphore_t dispatch_semaphore_create(intptr_t value);
intptr_t dispatch_semaphore_signal(dispatch_semaphore_t semaphore);
intptr_t dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);

dispatch_group_t dispatch_group_create(void);
void dispatch_group_enter(dispatch_group_t group);
void dispatch_group_leave(dispatch_group_t group);
intptr_t dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout);

#ifdef __cplusplus
}
#endif

#endif
