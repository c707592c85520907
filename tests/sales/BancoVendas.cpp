/*
 * Fixture and helpers shared by the sale and NFC-e tests. SetUp creates the sale, NFC-e, customer,
 * staff, POS, cash, product, company, fuelling and nozzle tables, then runs the configpista
 * overlay. Venda and Nfce insert rows through their DAOs, and Campo reads the first cell of a
 * query. The free functions build timestamps and watch pg_locks for a waiting series lock.
 */
#include "BancoVendas.hpp"

#include <chrono>
#include <thread>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/Bico.hpp"
#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "records/Caixa.hpp"
#include "records/Cliente.hpp"
#include "records/Funcionario.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "sales/Nfce.hpp"
#include "sales/RegistroEntidades.hpp"
#include "sales/Venda.hpp"

namespace vorzo::teste {

double Data(int ano, int mes, int dia, int hora, int minuto, int segundo) {
  return CodificarDataHora(PartesDataHora{ano, mes, dia, hora, minuto, segundo, 0});
}

// pg_locks lists an advisory lock taken with two int4 keys with objsubid 2. The first key sits in
// classid as an unsigned oid, hence the cast, and the second, the series, sits in objid.
std::string BloqueioSerieNfce(int32_t serie) {
  return "locktype = 'advisory' AND classid = " + std::to_string(static_cast<uint32_t>(kChaveBloqueioNfce)) +
         " AND objid = " + std::to_string(serie) + " AND objsubid = 2";
}

// Polls 1000 times with 10 ms pauses, about ten seconds. The observer has to be a connection other
// than the blocked one.
bool AguardarBloqueio(TConexao& observador, const std::string& condicao) {
  const std::string sql = "SELECT count(*) FROM pg_locks WHERE NOT granted AND " + condicao;
  for (int i = 0; i < 1000; ++i) {
    if (std::string(observador.Executar(sql).Texto(0, 0)) != "0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// 60 minutes are 60 / 1440 = 0.0417 of a day.
double MinutosAtras(int minutos) { return AgoraDias() - minutos / (24.0 * 60.0); }

void TesteVendas::SetUp() {
  TesteEntidadeComBanco::SetUp();
  if (IsSkipped()) return;
  RegistrarEntidadesVendas();
  CriarTabelas(Banco(), {&DescricaoDe<TVenda>(), &DescricaoDe<TVendaEndereco>(), &DescricaoDe<TNfce>(),
                         &DescricaoDe<TCliente>(), &DescricaoDe<TClienteBean>(), &DescricaoDe<TFuncionario>(),
                         &DescricaoDe<TPdv>(), &DescricaoDe<TCaixa>(), &DescricaoDe<TProduto>(),
                         &DescricaoDe<TEmpresa>(), &DescricaoDe<TAbastecimento>(), &DescricaoDe<TBico>()});
  Banco().Executar(OverlayDe("configpista"));
}

void TesteVendas::Venda(const std::string& codi, double ts, const std::string& modelo, const std::string& situ,
                        int32_t pdvGerou, const std::string& integracaoweb) {
  TVenda v;
  v.ven_ds_referencia = codi;
  v.ven_ts_venda.dias = ts;
  // The fiscal date is the sale time cut to its whole day, so 45365.75 gives 45365.
  v.ven_dt_fiscal.dias = static_cast<double>(static_cast<int64_t>(ts));
  v.ven_ds_modelo = modelo;
  v.ven_fl_cancelada = situ;
  v.ven_cd_pdv_gerou_venda = pdvGerou;
  v.ven_fl_tipo = integracaoweb;
  v.cli_ds_referencia = "00001";
  v.ven_ds_pdv = "01";
  v.ven_fl_pedido_finalizado = "S";
  TVendaDao dao(Banco());
  ASSERT_TRUE(dao.incluir(v)) << codi;
}

void TesteVendas::Nfce(const std::string& pedido, int32_t serie, int32_t nota, const std::string& status,
                       int32_t tentativas, double recibo) {
  TNfce n;
  n.nfc_cd_pedido = pedido;
  n.nfc_cd_serie = serie;
  n.nfc_cd_nota = nota;
  n.nfc_fl_status = status;
  n.nfc_cd_tentativas_envio = tentativas;
  n.nfc_dt_recibo.dias = recibo;
  TNfceDao dao(Banco());
  ASSERT_TRUE(dao.incluir(n)) << pedido;
}

std::string TesteVendas::Campo(const std::string& sql) {
  TResultado r = Banco().Executar(sql);
  // A query with no row gives an empty string.
  return r.Linhas() > 0 ? std::string(r.Texto(0, 0)) : std::string();
}

}  // namespace vorzo::teste
