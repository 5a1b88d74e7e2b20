/* The virtual app (app.h) for the virtual CoreSimulator: a device whose
   entry holds an "app" object shows its current screen as the frontmost
   element. */
#ifndef GLIMRA_VIRTUALSIM_VIRTUAL_APP_H
#define GLIMRA_VIRTUALSIM_VIRTUAL_APP_H

#ifdef __cplusplus
extern "C" {
#endif

/* The current screen's root as JSON text, after replaying what landed on
   the device whose state folder is `stateDirectory` from the start; NULL
   when no screen shows. `appJSON` is the device's "app" object as JSON
   text (NULL or anything else than an object is a configuration error).
   Each configuration error is written once per process to standard error,
   as "virtualsim: device <device>: app: <error>". The caller frees the
   text. */
char *VirtualAppFrontmostJSON(const char *appJSON, const char *stateDirectory, const char *device);

#ifdef __cplusplus
}
#endif

#endif
