// Every stored input of the fuzz targets (their seed corpora and the inputs that once broke a
// reader) fed to the same entry functions libFuzzer runs: none may end the process or let out
// anything but the project's own failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/Alvos.hpp"
#include "support/Suporte.hpp"

namespace {

namespace fs = std::filesystem;

struct Alvo {
  const char* nome;
  void (*entrada)(std::string_view);
};

const std::vector<Alvo> kAlvos = {
    {"soap", vorzo::fuzz::Soap},         {"json", vorzo::fuzz::Json},   {"entidade", vorzo::fuzz::Entidade},
    {"cds", vorzo::fuzz::Cds},           {"ini", vorzo::fuzz::Ini},     {"sefaz", vorzo::fuzz::Sefaz},
    {"pinpad", vorzo::fuzz::Pinpad},     {"textocom", vorzo::fuzz::TextoCom}, {"controlador", vorzo::fuzz::Controlador},
};

std::vector<fs::path> Arquivos(const fs::path& pasta) {
  std::vector<fs::path> r;
  if (!fs::is_directory(pasta)) return r;
  for (const auto& e : fs::directory_iterator(pasta))
    if (e.is_regular_file()) r.push_back(e.path());
  std::sort(r.begin(), r.end());
  return r;
}

class ReproducaoCorpus : public ::testing::TestWithParam<Alvo> {};

TEST_P(ReproducaoCorpus, NenhumaEntradaGuardadaEscapaComoFalhaEstranha) {
  const Alvo& alvo = GetParam();
  const fs::path raiz = VORZO_PASTA_FUZZ;
  const std::vector<fs::path> sementes = Arquivos(raiz / "corpus" / alvo.nome);
  // A target whose seeds went missing would replay nothing and pass.
  ASSERT_FALSE(sementes.empty()) << "no seed corpus in " << (raiz / "corpus" / alvo.nome);
  std::vector<fs::path> todas = sementes;
  for (const fs::path& p : Arquivos(raiz / "regressions" / alvo.nome)) todas.push_back(p);
  for (const fs::path& arquivo : todas) {
    const std::string bytes = vorzo::teste::LerArquivoInteiro(arquivo);
    try {
      alvo.entrada(bytes);
    } catch (const std::exception& e) {
      ADD_FAILURE() << arquivo << ": " << e.what();
    } catch (...) {
      ADD_FAILURE() << arquivo << ": an exception of no standard type";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Alvos, ReproducaoCorpus, ::testing::ValuesIn(kAlvos),
                         [](const ::testing::TestParamInfo<Alvo>& i) { return std::string(i.param.nome); });

}  // namespace
