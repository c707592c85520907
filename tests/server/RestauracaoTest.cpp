// One call puts every process-wide replaceable part of the libraries back to its default. This
// executable links all of them, so a module that forgets to register its restore fails here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forecourt/Cripto.hpp"
#include "forecourt/NaoFiscal.hpp"
#include "framework/Aplicacao.hpp"
#include "records/ClienteCloud.hpp"
#include "framework/DanfeEscPos.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/SistemaScript.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Padroes.hpp"
#include "platform/Servicos.hpp"
#include "platform/TransportesImpressora.hpp"
#include "records/IniPista.hpp"
#include "sales/Nfce.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "server/VorzoBusiness.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The default root, while the test runs, is a folder of its own (through the environment, which
// the restore leaves alone): what the defaults read or log after the restore stays in there. The
// run's root is back afterwards.
class RaizPeloAmbiente {
 public:
  RaizPeloAmbiente() {
    if (const char* antes = std::getenv("MIRTELO_ROOT")) antes_ = antes;
    ::setenv("MIRTELO_ROOT", pasta_.caminho().c_str(), 1);
  }
  ~RaizPeloAmbiente() {
    EncerrarLog();
    if (antes_)
      ::setenv("MIRTELO_ROOT", antes_->c_str(), 1);
    else
      ::unsetenv("MIRTELO_ROOT");
  }
  const fs::path& caminho() const { return pasta_.caminho(); }

 private:
  teste::PastaTemporaria pasta_;
  std::optional<std::string> antes_;
};

struct Caso {
  const char* parte;
  std::function<void()> substituir;
  std::function<bool()> noPadrao;
};

TEST(RestauracaoDosPadroes, UmaChamadaDevolveTodasAsPartesAoPadrao) {
  RaizPeloAmbiente ambiente;
  teste::PastaTemporaria pasta;
  const fs::path pdvIni = pasta / "Pdv.ini";
  teste::GravarArquivo(pdvIni, "[TESTE]\r\nCHAVE=substituto\r\n");
  const Instante antigo = Instante{} + std::chrono::hours(24 * 365 * 31);  // 2001
  int esperas = 0;
  bool reinicioPedido = false;

  const std::vector<Caso> casos = {
      {"raiz da estação", [&] { plataforma::DefinirRaizMirtelo(pasta / "outra-raiz"); },
       [&] { return plataforma::RaizMirtelo() == ambiente.caminho(); }},
      {"executável", [] { plataforma::DefinirCaminhoExecutavel("/nao/existe/outro.exe"); },
       [] { return plataforma::CaminhoExecutavel() != "/nao/existe/outro.exe"; }},
      {"systemctl", [] { plataforma::DefinirCaminhoSystemctl("/nao/existe/systemctl"); },
       [] { return plataforma::CaminhoSystemctl() != "/nao/existe/systemctl"; }},
      {"transportes das impressoras",
       [] {
         plataforma::ConfiguracaoTransportes c;
         c.servidorCups = "cups.invalid";
         c.portasMapeadas["COM1"] = "/dev/null";
         plataforma::DefinirConfiguracaoTransportes(c);
       },
       [] {
         const auto c = plataforma::ConfiguracaoTransportesAtual();
         return c.servidorCups.empty() && c.portasMapeadas.empty();
       }},
      {"relógio", [&] { DefinirRelogio([&] { return antigo; }); }, [&] { return Agora() > antigo + 24h; }},
      {"espera", [&] { DefinirEspera([&](std::chrono::milliseconds) { ++esperas; }); },
       [&] {
         const int antes = esperas;
         Esperar(0ms);
         return esperas == antes;
       }},
      {"linha de comando", [] { DefinirLinhaComando(std::vector<std::string>{"vorzo", "PARAMETRO_DO_TESTE"}); },
       [] { return !ExisteParametro("PARAMETRO_DO_TESTE"); }},
      {"identificador da máquina", [] { DefinirMachineGuid("guid-do-teste"); },
       [] { return LerMachineGuid() != "guid-do-teste"; }},
      {"página do IP externo", [] { DefinirPaginaIpExterno("http://127.0.0.1:1/ip"); },
       [] { return PaginaIpExterno() != "http://127.0.0.1:1/ip"; }},
      {"aplicação", [] { AplicacaoGlobal = std::make_unique<TAplicacao>(); }, [] { return !AplicacaoGlobal; }},
      {"escritor do log",
       [] {
         ParametrosLog p;
         p.limiteBytes = 10;
         DefinirParametrosLog(p);
         DefinirLogRapido(true);
       },
       [] { return !LogRapido() && ParametrosLogAtuais().limiteBytes == ParametrosLog{}.limiteBytes; }},
      {"pasta db", [] { DefinirPastaDb("/nao/existe/db"); }, [] { return PastaDb() != "/nao/existe/db"; }},
      {"site do produto", [] { DefinirSiteProduto("site.invalid"); }, [] { return SiteProduto() != "site.invalid"; }},
      {"conexão com a nuvem", [] { ConexaoWeb().Servidor = "http://127.0.0.1:1/"; },
       [] { return ConexaoWeb().Servidor != "http://127.0.0.1:1/"; }},
      {"pergunta do serviço",
       [] { DefinirPerguntaNuvem([](const std::string&, const std::string&, int) { return TRespostaPergunta::Sim; }); },
       [] { return PerguntarNuvem("t", "pergunta", ConfigPerguntaPadrao) == TRespostaPergunta::Cancelar; }},
      {"listas de scripts", [] { DefinirListasScript(TListasScript{{"SELECT 1"}, {}, {}, {}}); },
       [] { return ListaScriptsServico().empty(); }},
      {"Pdv.ini", [&] { IniPistaGlobal.DefinirArquivo(pdvIni); },
       [] { return IniPistaGlobal.LeIniPdvString("TESTE", "CHAVE", "padrao") == "padrao"; }},
      {"rodapé da comanda", [] { DefinirRodapeComandaAbastecimento("rodape do teste"); },
       [] { return RodapeComandaAbastecimento() != "rodape do teste"; }},
      {"constante de integridade", [] { DefinirChaveIntegridade(std::string(52, 'A')); },
       [] {
         try {
           return ChaveIntegridade() != std::string(52, 'A');
         } catch (const std::exception&) {
           return true;  // none configured under the default root
         }
       }},
      {"espera pelo número da NFC-e", [] { DefinirEsperaNumeroNfce(1234ms); },
       [] { return EsperaNumeroNfce() != 1234ms; }},
      {"endereços da NFC-e", [&] { fiscal::DefinirArquivoEnderecosNfce(pasta / "enderecos.ini"); },
       [&] { return fiscal::ArquivoEnderecosNfce() != pasta / "enderecos.ini"; }},
      {"pasta dos esquemas", [&] { fiscal::DefinirPastaEsquemas(pasta / "esquemas"); },
       [&] { return fiscal::PastaEsquemas() != pasta / "esquemas"; }},
      {"token de acesso", [] { DefinirTokenAcesso("token-do-teste"); }, [] { return !TokenAcessoConfigurado(); }},
      {"pedido de reinício",
       [&] {
         DefinirReinicioGracioso([&](const std::string&) { reinicioPedido = true; });
         SolicitarReinicio("teste");
       },
       [&] { return reinicioPedido && !ReinicioSolicitado(); }},
  };

  for (const Caso& c : casos) {
    SCOPED_TRACE(c.parte);
    c.substituir();
    ASSERT_FALSE(c.noPadrao()) << "the stand-in did not take";
  }
  plataforma::RestaurarPadroes();
  for (const Caso& c : casos) EXPECT_TRUE(c.noPadrao()) << c.parte;
}

}  // namespace
}  // namespace vorzo
