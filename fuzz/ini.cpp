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
    for (const LinhaIni& l : LinhasIni(texto.texto)) {
      const std::string linha = Trim(l.texto);
      if (linha.size() >= 2 && linha.front() == '[') {
        const std::size_t fecha = linha.find(']');
        if (fecha != std::string::npos) secoes.insert(linha.substr(1, fecha - 1));
      }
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
