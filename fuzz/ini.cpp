// The INI reader on bytes in memory, then a read of every section and key found in the text.
#include <set>

#include "framework/Ini.hpp"
#include "framework/Texto.hpp"
#include "fuzz/Alvos.hpp"
#include "platform/Erro.hpp"

namespace vorzo::fuzz {

void Ini(std::string_view entrada) {
  try {
    const TIniArquivo ini = TIniArquivo::DeTexto(entrada);
    // The reader has no list of its sections: they are taken from the decoded text's "[...]"
    // lines, as a person reading the file would.
    const TextoIni texto = LerBytesIni(entrada);
    std::set<std::string> secoes;
    std::size_t inicio = 0;
    while (inicio <= texto.texto.size()) {
      std::size_t fim = texto.texto.find('\n', inicio);
      if (fim == std::string::npos) fim = texto.texto.size();
      const std::string linha = Trim(texto.texto.substr(inicio, fim - inicio));
      if (linha.size() >= 2 && linha.front() == '[') {
        const std::size_t fecha = linha.find(']');
        if (fecha != std::string::npos) secoes.insert(linha.substr(1, fecha - 1));
      }
      inicio = fim + 1;
    }
    for (const std::string& secao : secoes) {
      (void)ini.TemSecao(secao);
      for (const std::string& chave : ini.Chaves(secao)) {
        Exigir(ini.TemChave(secao, chave), "a key the section lists is not found in it");
        (void)ini.Ler(secao, chave);
        (void)LerChaveIni(ini, secao, chave);
      }
    }
  } catch (const vorzo::Erro&) {
  }
}

}  // namespace vorzo::fuzz

VORZO_ALVO_FUZZ(Ini)
