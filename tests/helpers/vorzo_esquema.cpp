// The station schema and the sample station's fuelings for tools/run.
//   vorzo_esquema                     prints the DDL of the station tables: every registered
//                                     entity's table, then the overlays of db/overlay/
//   vorzo_esquema --abastecimentos N  makes sure the sample station (db/exemplo/) has N open
//                                     fuelings on its nozzle "01", adding the missing ones; they
//                                     are sealed by the server's own routine with the integrity
//                                     constant of the settings file, on the database it names
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/Ini.hpp"
#include "framework/UtilsDB.hpp"
#include "support/EsquemaTeste.hpp"
#include "server/RegistroEntidades.hpp"

namespace {

int AbastecimentosDoExemplo(int desejados) {
  using namespace vorzo;
  auto c = TConexao::Conectar(ParametrosBanco(TIniArquivo::Abrir(ArquivoConfiguracaoBanco())));
  const TResultado abertos =
      c->Executar("SELECT count(*) FROM abastecimentos WHERE imprimiu IS NULL AND tipo IS NULL AND bomba = '01'");
  const int existentes = std::stoi(std::string(abertos.Texto(0, 0)));
  const TResultado maior = c->Executar("SELECT coalesce(max(regcbc), 100) FROM abastecimentos");
  int registro = std::stoi(std::string(maior.Texto(0, 0)));
  TAbastecimentoDao dao(*c);
  const double agora = AgoraDias();
  const double hoje = std::floor(agora);
  for (int i = existentes; i < desejados; ++i) {
    // 20.000, 25.000, 30.000 ... litres at the sample's pump price.
    const double litros = 20 + 5 * (i % 4);
    const double preco = 6.29;
    TAbastecimento a;
    a.abt_cd_bico = "01";
    a.pro_ds_referencia = "00010";
    a.abt_cd_funcionario = "0001";
    a.abt_cd_reg_automacao = ++registro;
    a.abt_vl_volume_abastecido = litros;
    a.abt_vl_preco_unitario = preco;
    a.abt_vl_preco_cadastro = preco;
    a.abt_vl_abastecimento = std::round(litros * preco * 100) / 100;
    a.abt_dt_abastecimento.dias = hoje;
    a.abt_tm_abastecimento.dias = agora - hoje;
    a.abt_vl_encerrante_final = 10000 + 25.0 * registro;
    a.abt_vl_encerrante_automacao = a.abt_vl_encerrante_final;
    dao.incluir(a);
    std::cout << a.abt_cd_abastecimento << ' ' << a.abt_cd_reg_automacao << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool abastecimentos = argc == 3 && std::string(argv[1]) == "--abastecimentos";
  if (argc > 1 && !abastecimentos) {
    std::cerr << "usage: vorzo_esquema                    (prints the DDL on standard output)\n"
                 "       vorzo_esquema --abastecimentos N (the sample station's open fuelings)\n";
    return 2;
  }
  try {
    vorzo::RegistrarTodasEntidades();
    if (abastecimentos) return AbastecimentosDoExemplo(std::atoi(argv[2]));
    std::cout << vorzo::GerarDdlEstacao(vorzo::DescricoesRegistradas());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vorzo_esquema: " << e.what() << '\n';
    return 1;
  }
}
