/* Built twice: as the link-time stand-in of libglimra_translation_under_test.so,
   and as the fixture system root's translation framework, which is nothing
   but its need of that library. Each run finds the library through
   LD_LIBRARY_PATH (a fixture translation framework under that name) or does
   not find it, and then the framework can't be loaded. */
int glimraTranslationUnderTest;
