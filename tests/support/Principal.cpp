// The main of every test executable. Each test starts from the defaults of every process-wide
// replaceable part and leaves them behind it: the parts go back before the fixture is built and
// after it is gone, so neither a fixture's members nor a test that forgets to undo its own change
// reach the next test, in whatever order the tests run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Padroes.hpp"

namespace {

class RestauracaoEntreTestes : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { vorzo::plataforma::RestaurarPadroes(); }
  void OnTestEnd(const ::testing::TestInfo&) override { vorzo::plataforma::RestaurarPadroes(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new RestauracaoEntreTestes);
  return RUN_ALL_TESTS();
}
