// Every test runs inside an autorelease pool on the main thread, as the
// tool's own entry does.
#include <gtest/gtest.h>

#include <memory>

#include "platform/objc.h"

namespace {

class PoolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { pool_ = std::make_unique<glimra::platform::objc::AutoreleasePool>(); }
  void TearDown() override { pool_.reset(); }

 private:
  std::unique_ptr<glimra::platform::objc::AutoreleasePool> pool_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

}  // namespace
