#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Caminhos.hpp"
#include "support/Suporte.hpp"

namespace vorzo::plataforma {
namespace {
namespace fs = std::filesystem;

TEST(MapearCaminho, MapeiaSobARaizComGrafiaCanonica) {
  teste::RaizTemporaria raiz;
  const fs::path r = raiz.caminho();
  struct Caso {
    const char* windows;
    fs::path esperado;
  } casos[] = {
      {"C:\\Mirtelo\\LOG\\", r / "LOG" / ""},
      {"c:\\mirtelo\\log\\ZelvanoVorzo\\", r / "LOG" / "ZelvanoVorzo" / ""},
      {"C:\\MIRTELO\\CONF\\Pdv.ini", r / "Conf" / "Pdv.ini"},
      {"C:/Mirtelo/Services/ZelvanoVorzo", r / "Services" / "ZelvanoVorzo"},
      {"C:\\Mirtelo\\LOG\\PDV\\", r / "LOG" / "PDV" / ""},
      {"C:\\Mirtelo\\..\\..\\etc\\passwd", r / "etc" / "passwd"},
  };
  for (const auto& c : casos) EXPECT_EQ(MapearCaminho(c.windows), c.esperado) << c.windows;
}

TEST(MapearCaminho, SegueAGrafiaQueJaExisteNoDisco) {
  teste::RaizTemporaria raiz;
  fs::create_directories(raiz.caminho() / "conf");
  teste::GravarArquivo(raiz.caminho() / "conf" / "IP.INI", "x");
  EXPECT_EQ(MapearCaminho("C:\\Mirtelo\\Conf\\Ip.ini"), raiz.caminho() / "conf" / "IP.INI");
}

TEST(Executavel, NomeBaseVaiAtePrimeiroPonto) {
  DefinirCaminhoExecutavel("/opt/x/ZelvanoVorzo.exe.old");
  EXPECT_EQ(NomeArquivoExecutavel(), "ZelvanoVorzo.exe.old");
  EXPECT_EQ(NomeBaseExecutavel(), "ZelvanoVorzo");
  EXPECT_EQ(PastaExecutavel(), fs::path("/opt/x"));
  DefinirCaminhoExecutavel({});
  EXPECT_EQ(NomeBaseExecutavel(), "tests_platform");
}

}  // namespace
}  // namespace vorzo::plataforma
