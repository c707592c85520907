#include "framework/ErrosLibxml.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <string_view>

namespace {

using vorzo::IniciarLibxml;
using vorzo::TomarErrosLibxml;

// A parse with libxml2's own reporting on: its errors reach the project's handlers.
void AnalisarComRelato(std::string_view texto) {
  xmlDoc* doc = xmlReadMemory(texto.data(), static_cast<int>(texto.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (doc) xmlFreeDoc(doc);
}

TEST(ErrosLibxml, ColetaOQueOLeitorRelata) {
  IniciarLibxml();
  AnalisarComRelato("<a><b></a>");
  EXPECT_NE(TomarErrosLibxml(), "");
  EXPECT_EQ(TomarErrosLibxml(), "");
}

// Errors some other libxml2 work left on the thread are not the next reader's.
TEST(ErrosLibxml, ErroAntigoNaoPassaAoProximoLeitor) {
  IniciarLibxml();
  AnalisarComRelato("<a><b></a>");
  IniciarLibxml();
  AnalisarComRelato("<a><b/></a>");
  EXPECT_EQ(TomarErrosLibxml(), "");
}

}  // namespace
