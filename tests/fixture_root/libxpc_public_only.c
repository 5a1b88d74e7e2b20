/* The fixture system root's libxpc: a library without the private calls
   that make an endpoint from a simulator's port, open a connection from it
   and enable the sim-to-host path, as on a host whose libxpc lacks them.
   (The tool's public libxpc calls are linked and come from the stand-in.) */
int glimraFixtureLibxpcWithoutPrivateCalls;
