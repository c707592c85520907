#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Erro.hpp"
#include "platform/ImpressoraPos.hpp"
#include "platform/TransportesImpressora.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/Suporte.hpp"

namespace vorzo::plataforma {
namespace {

using teste::ImpressoraTcpFalsa;
namespace fs = std::filesystem;

std::string B(std::initializer_list<int> v) {
  std::string r;
  for (int c : v) r.push_back(static_cast<char>(c));
  return r;
}

const std::string ESC = "\x1b", GS = "\x1d";

// Transport settings of one test: a folder for file ports, short waits, no printing system.
struct AmbienteImpressora {
  teste::PastaTemporaria pasta;
  ConfiguracaoTransportes cfg;
  AmbienteImpressora() {
    cfg.pastaArquivos = pasta / "impressoes";
    cfg.servidorCups = (pasta / "cups-inexistente.sock").string();
    cfg.tempoConexaoMs = 1000;
    cfg.tempoLeituraMs = 300;
    cfg.esperaPortaMs = 100;
  }
};

ConfiguracaoImpressora ConfigEpson(std::string porta, int colunas = 48) {
  ConfiguracaoImpressora c;
  c.modelo = ModeloImpressora::EpsonEscPos;
  c.porta = std::move(porta);
  c.colunasFonteNormal = colunas;
  return c;
}

// ---------------------------------------------------------------------------------------------
// A small receipt: centred bold title, a line longer than the columns, an expanded total, an
// accented word, then the cut after three lines.
const char* kCupom =
    "<ce><n>POSTO ZELVANO</n></ce>\n"
    "Gasolina      R$ 50,00\n"
    "<e>TOTAL 50,00</e>\n"
    "Atenção: 1 via\n";

std::string BytesCupomEpson() {
  return ESC + "@" + ESC + "t" + B({2}) + ESC + "2" +                       // init, page 850, spacing
         ESC + "E" + B({1}) + ESC + "a" + B({1}) + "POSTO ZELVANO" + ESC + "E" + B({0}) + "\n" +
         ESC + "a" + B({0}) + "Gasolina      R$\n 50,00\n" +                 // 16 columns
         GS + "!" + B({0x10}) + "TOTAL 50\n,00" + GS + "!" + B({0}) + "\n" +  // 8 wide letters
         "Aten\x87\xC6o: 1 via\n" +                                          // ç ã in page 850
         ESC + "d" + B({3}) + GS + "V" + B({0});
}

TEST(ImpressoraPosTransporte, CupomChegaIgualAImpressoraDeRedeEAoArquivo) {
  struct Caso {
    const char* nome;
    bool controlePorta;
    bool arquivo;
  } casos[] = {
      {"tcp, porta aberta só durante o envio", true, false},
      {"tcp, porta aberta do Ativar ao Desativar", false, false},
      {"arquivo, porta aberta só durante o envio", true, true},
      {"arquivo, porta aberta do Ativar ao Desativar", false, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    AmbienteImpressora amb;
    ImpressoraTcpFalsa rede;
    ConfiguracaoImpressora cfg = ConfigEpson(c.arquivo ? "FILE:cupom.prn" : rede.Porta(), 16);
    cfg.linhasEntreCupons = 3;
    cfg.cortaPapel = true;
    cfg.controlePorta = c.controlePorta;
    TImpressoraPos imp(cfg);
    imp.DefinirConfiguracaoTransportes(amb.cfg);
    imp.Ativar();
    imp.Imprimir(kCupom);
    imp.CortarPapel();
    imp.Desativar();
    const std::string esperado = BytesCupomEpson();
    if (c.arquivo) {
      EXPECT_EQ(teste::LerArquivoInteiro(amb.cfg.pastaArquivos / "cupom.prn"), esperado);
    } else {
      EXPECT_EQ(rede.Recebido(esperado.size()), esperado);
      // With port control each print call has its own connection (the check of Ativar too).
      EXPECT_EQ(rede.Conexoes(), c.controlePorta ? 3 : 1);
    }
  }
}

TEST(ImpressoraPosTransporte, SerialMapeadaEscreveNoTerminal) {
  int mestre = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(mestre, 0);
  ASSERT_EQ(::grantpt(mestre), 0);
  ASSERT_EQ(::unlockpt(mestre), 0);
  const std::string escravo = ::ptsname(mestre);

  AmbienteImpressora amb;
  amb.cfg.portasMapeadas["com7"] = escravo;
  EXPECT_EQ(CaminhoDispositivo("COM7", amb.cfg), escravo);

  ConfiguracaoImpressora cfg = ConfigEpson("COM7");
  cfg.velocidade = 115200;
  TImpressoraPos imp(cfg);
  imp.DefinirConfiguracaoTransportes(amb.cfg);
  imp.Ativar();
  imp.Imprimir("<n>Olá</n>\n");
  const std::string esperado = ESC + "@" + ESC + "t" + B({2}) + ESC + "2" + ESC + "E" + B({1}) + "Ol\xA0" + ESC +
                               "E" + B({0}) + "\n";
  std::string lido;
  while (lido.size() < esperado.size()) {
    pollfd p{mestre, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    char buf[256];
    ssize_t n = ::read(mestre, buf, sizeof buf);
    if (n <= 0) break;
    lido.append(buf, static_cast<std::size_t>(n));
  }
  imp.Desativar();
  ::close(mestre);
  EXPECT_EQ(lido, esperado);
}

TEST(ImpressoraPosTransporte, FalhasDeAberturaSaoInformadas) {
  AmbienteImpressora amb;
  // A port nobody listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t t = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &t);
  const std::string tcpFechada = "TCP:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ::close(fd);
  amb.cfg.portasMapeadas["COM9"] = (amb.pasta / "nao-existe-tty").string();

  struct Caso {
    std::string porta;
    bool controlePorta;
    const char* trecho;  // part of the message
  } casos[] = {
      {tcpFechada, true, "conectar"},
      {tcpFechada, false, "conectar"},
      {"COM9", false, "serial"},
      {"TCP:127.0.0.1:99999", true, "TCP"},
      // Printing system not reachable: reported, not a crash, with or without port control.
      {"RAW:Caixa01", true, "Caixa01"},
      {"RAW:Caixa01", false, "Caixa01"},
      // A printer name from the other system's settings becomes a queue name, which is refused
      // when it could not be a queue.
      {"EPSON TM-T20", true, "fila"},
      {"RAW:../admin", true, "fila"},
      {"FILE:../fora.prn", true, "recusado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.porta);
    ConfiguracaoImpressora cfg = ConfigEpson(c.porta);
    cfg.controlePorta = c.controlePorta;
    cfg.arquivoLog = (amb.pasta / "impressora.log").string();
    TImpressoraPos imp(cfg);
    imp.DefinirConfiguracaoTransportes(amb.cfg);
    for (int vez = 0; vez < 2; ++vez) {  // a failed Ativar leaves the port free for the next try
      try {
        imp.Ativar();
        ADD_FAILURE() << "Ativar deveria falhar";
      } catch (const Erro& e) {
        EXPECT_NE(std::string(e.what()).find(c.trecho), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("em uso"), std::string::npos) << e.what();
      }
      EXPECT_FALSE(imp.Ativo());
    }
    const std::string log = teste::LerArquivoInteiro(cfg.arquivoLog);
    EXPECT_NE(log.find("Ativar " + imp.Porta() + " Erro:"), std::string::npos) << log;
  }
}

TEST(ImpressoraPosTransporte, DuasImpressorasNaMesmaPortaEsperamAVez) {
  AmbienteImpressora amb;
  TImpressoraPos primeira(ConfigEpson("FILE:fila.prn"));
  TImpressoraPos segunda(ConfigEpson("FILE:fila.prn"));
  primeira.DefinirConfiguracaoTransportes(amb.cfg);
  segunda.DefinirConfiguracaoTransportes(amb.cfg);
  primeira.Ativar();
  primeira.Imprimir("um");
  EXPECT_THROW(segunda.Ativar(), Erro);

  // Released while the second one waits: it gets the port and both texts stay whole.
  amb.cfg.esperaPortaMs = 5000;
  segunda.DefinirConfiguracaoTransportes(amb.cfg);
  std::thread libera([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    primeira.Imprimir("fim");
    primeira.Desativar();
  });
  segunda.Ativar();
  segunda.Imprimir("dois");
  segunda.Desativar();
  libera.join();
  const std::string init = ESC + "@" + ESC + "t" + B({2}) + ESC + "2";
  EXPECT_EQ(teste::LerArquivoInteiro(amb.cfg.pastaArquivos / "fila.prn"), init + "um\nfim\n" + init + "dois\n");
}

TEST(ImpressoraPosTransporte, PortaControladaAbreSoDuranteOEnvioEBufferDivideAsEscritas) {
  auto estado = std::make_shared<TransporteMemoria::Estado>();
  ConfiguracaoImpressora cfg;
  cfg.modelo = ModeloImpressora::Texto;
  cfg.controlePorta = true;
  cfg.linhasBuffer = 2;
  TImpressoraPos imp(cfg);
  imp.DefinirTransporte(std::make_unique<TransporteMemoria>(estado));
  imp.Ativar();
  EXPECT_EQ(estado->aberturas, 1);  // the check
  imp.Imprimir("1\n2\n3\n4\n5");
  EXPECT_EQ(estado->escrito, "1\n2\n3\n4\n5\n");
  EXPECT_EQ(estado->escritas, 3);
  EXPECT_EQ(estado->aberturas, 2);
  imp.Imprimir("6");
  EXPECT_EQ(estado->aberturas, 3);
  imp.Desativar();
  EXPECT_THROW(imp.Imprimir("7"), Erro);
  EXPECT_EQ(estado->escrito, "1\n2\n3\n4\n5\n6\n");

  estado->falharAbertura = true;
  EXPECT_THROW(imp.Ativar(), Erro);
  EXPECT_FALSE(imp.Ativo());
}

// ---------------------------------------------------------------------------------------------
TEST(ImpressoraPosPortas, TipoDaPortaEFilaPorNome) {
  struct Caso {
    const char* porta;
    TipoPorta tipo;
    const char* normalizada;
  } casos[] = {
      {"COM1", TipoPorta::Serial, "COM1"},
      {" com3: ", TipoPorta::Serial, "com3:"},
      {"\tCOM2\r\n", TipoPorta::Serial, "COM2"},
      // Only blanks, tabs and line ends go: another control byte is part of the text.
      {"COM2\v", TipoPorta::Desconhecida, "RAW:COM2\v"},
      {"/dev/ttyUSB0", TipoPorta::Serial, "/dev/ttyUSB0"},
      {"LPT1", TipoPorta::Paralela, "LPT1"},
      {"/dev/usb/lp0", TipoPorta::Paralela, "/dev/usb/lp0"},
      {"TCP:192.168.0.50:9100", TipoPorta::Tcp, "TCP:192.168.0.50:9100"},
      {"tcp:impressora", TipoPorta::Tcp, "tcp:impressora"},
      {"RAW:Caixa01", TipoPorta::Raw, "RAW:Caixa01"},
      {"FILE:saida.prn", TipoPorta::Arquivo, "FILE:saida.prn"},
      {"cupom.txt", TipoPorta::Arquivo, "cupom.txt"},
      {"C:\\temp\\cupom", TipoPorta::Arquivo, "C:\\temp\\cupom"},
      {"EPSON TM-T20", TipoPorta::Desconhecida, "RAW:EPSON TM-T20"},
      {"ElginI9", TipoPorta::Desconhecida, "RAW:ElginI9"},
      {"COM", TipoPorta::Desconhecida, "RAW:COM"},
      {"COMPRAS", TipoPorta::Desconhecida, "RAW:COMPRAS"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.porta);
    EXPECT_EQ(AnalisarPorta(c.porta).tipo, c.tipo);
    EXPECT_EQ(NormalizarPorta(c.porta), c.normalizada);
    ConfiguracaoImpressora cfg;
    cfg.porta = c.porta;
    EXPECT_EQ(TImpressoraPos(cfg).Porta(), c.normalizada);
  }
  DescricaoPorta tcp = AnalisarPorta("TCP:impressora");
  EXPECT_EQ(tcp.alvo, "impressora");
  EXPECT_EQ(tcp.portaTcp, 9100);
  tcp = AnalisarPorta("TCP:[::1]:9101");
  EXPECT_EQ(tcp.alvo, "::1");
  EXPECT_EQ(tcp.portaTcp, 9101);
  EXPECT_EQ(AnalisarPorta("TCP:host:0").portaTcp, 0);
}

TEST(ImpressoraPosPortas, DispositivoDasPortasSeriaisEParalelas) {
  ConfiguracaoTransportes cfg;
  cfg.portasMapeadas["COM2"] = "/dev/ttyUSB0";
  struct Caso {
    const char* porta;
    const char* caminho;  // nullptr: refused
  } casos[] = {
      {"COM1", "/dev/ttyS0"},     {"COM10", "/dev/ttyS9"},      {"com2", "/dev/ttyUSB0"},
      {"LPT2", "/dev/usb/lp1"},   {"/dev/ttyACM0", "/dev/ttyACM0"}, {"/dev/usb/lp3", "/dev/usb/lp3"},
      {"COM0", nullptr},          {"/dev/tty/../sda", nullptr},   {"/dev/ttyS0/x", nullptr},
      {"/dev/lp0x", nullptr},     {"TCP:a:1", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.porta);
    if (c.caminho)
      EXPECT_EQ(CaminhoDispositivo(c.porta, cfg), c.caminho);
    else
      EXPECT_THROW(CaminhoDispositivo(c.porta, cfg), Erro);
  }
}

TEST(ImpressoraPosPortas, ArquivoSoDentroDaPastaConfigurada) {
  teste::RaizTemporaria raiz;
  teste::PastaTemporaria fora;
  ConfiguracaoTransportes cfg;  // default folder: C:\Mirtelo\TMP\ under the root
  const fs::path pasta = raiz.caminho() / "TMP";
  fs::create_directories(pasta / "sub");
  fs::create_directory_symlink(fora.caminho(), pasta / "atalho");

  struct Caso {
    std::string alvo;
    fs::path esperado;  // empty: refused
  } casos[] = {
      {"cupom.prn", pasta / "cupom.prn"},
      {"sub/cupom.prn", pasta / "sub" / "cupom.prn"},
      {"sub\\cupom.prn", pasta / "sub" / "cupom.prn"},
      {(pasta / "x.txt").string(), pasta / "x.txt"},
      {"C:\\Mirtelo\\TMP\\cupom.txt", pasta / "cupom.txt"},
      {"../cupom.prn", {}},
      {"sub/../../cupom.prn", {}},
      {"sub\\..\\..\\cupom.prn", {}},
      {"/etc/passwd", {}},
      {(fora.caminho() / "x.txt").string(), {}},
      {"C:\\temp\\cupom.txt", {}},
      {"C:\\Mirtelo\\Conf\\Pdv.ini", {}},
      {"atalho/x.txt", {}},
      {"", {}},
      {"sub/", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    if (!c.esperado.empty())
      EXPECT_EQ(CaminhoArquivoPorta(c.alvo, cfg), c.esperado);
    else
      EXPECT_THROW(CaminhoArquivoPorta(c.alvo, cfg), Erro);
  }

  // Through the device: refused before anything is written anywhere.
  ConfiguracaoImpressora ci = ConfigEpson("../../fora.txt");
  ci.controlePorta = true;
  TImpressoraPos imp(ci);
  imp.DefinirConfiguracaoTransportes(cfg);
  EXPECT_THROW(imp.Ativar(), Erro);
  EXPECT_FALSE(fs::exists(raiz.caminho().parent_path() / "fora.txt"));
  // A link planted as the file itself is not followed.
  fs::create_symlink(fora.caminho() / "alvo.txt", pasta / "link.prn");
  TImpressoraPos viaLink(ConfigEpson("FILE:link.prn"));
  viaLink.DefinirConfiguracaoTransportes(cfg);
  EXPECT_THROW(viaLink.Ativar(), Erro);
  EXPECT_FALSE(fs::exists(fora.caminho() / "alvo.txt"));
}

// The file port's folder is the service's user's, and a process of root prints too: what that user
// puts in the way once the port was checked (a link at the folder, at a folder of the name or at
// the file; a FIFO or a second name of root's file at the file) stops the print with the place
// named, and nothing is written or waited on anywhere else.
TEST(ImpressoraPosPortas, ArquivoAbertoDaPastaSemSeguirOQueOUsuarioTroca) {
  teste::RaizTemporaria raiz;
  const fs::path tmp = raiz.caminho() / "TMP", sub = tmp / "sub", arquivo = sub / "cupom.prn";
  enum class Posto { Ligacao, Fifo, SegundoNome };
  struct Caso {
    fs::path lugar;
    Posto posto;
    const char* motivo;
  } casos[] = {
      {tmp, Posto::Ligacao, "é uma ligação simbólica"},
      {sub, Posto::Ligacao, "é uma ligação simbólica"},
      {arquivo, Posto::Ligacao, "é uma ligação simbólica"},
      {arquivo, Posto::Fifo, "não é um arquivo comum"},
      {arquivo, Posto::SegundoNome, "tem mais de um nome (ligação física)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.lugar.string() + " " + std::to_string(static_cast<int>(c.posto)));
    fs::remove_all(tmp);
    fs::create_directories(sub);
    // Root's own files, where each link leads.
    teste::PastaTemporaria deRoot;
    ::chmod(deRoot.caminho().c_str(), 0700);
    fs::create_directory(deRoot / "sub");
    teste::GravarArquivo(deRoot / "cupom.prn", "de root");
    teste::GravarArquivo(deRoot / "sub" / "cupom.prn", "de root");
    ConfiguracaoImpressora ci = ConfigEpson("FILE:sub/cupom.prn");
    ci.controlePorta = true;
    TImpressoraPos imp(ci);
    imp.DefinirConfiguracaoTransportes(ConfiguracaoTransportes{});
    ASSERT_NO_THROW(imp.Ativar());  // every level as it should be when the port is checked
    switch (c.posto) {
      case Posto::Ligacao:
        fs::remove_all(c.lugar);
        fs::create_symlink(c.lugar == arquivo ? deRoot / "cupom.prn" : deRoot.caminho(), c.lugar);
        break;
      case Posto::Fifo:
        fs::remove(c.lugar);
        ASSERT_EQ(::mkfifo(c.lugar.c_str(), 0600), 0);
        break;
      case Posto::SegundoNome:
        fs::remove(c.lugar);
        fs::create_hard_link(deRoot / "cupom.prn", c.lugar);
        break;
    }
    try {
      imp.Imprimir("venda 1\n");
      ADD_FAILURE() << "Imprimir deveria falhar";
    } catch (const Erro& e) {
      EXPECT_NE(std::string(e.what()).find(c.lugar.string() + " " + c.motivo), std::string::npos) << e.what();
    }
    imp.Desativar();
    EXPECT_EQ(teste::LerArquivoInteiro(deRoot / "cupom.prn"), "de root");
    EXPECT_EQ(teste::LerArquivoInteiro(deRoot / "sub" / "cupom.prn"), "de root");
  }
}

// ---------------------------------------------------------------------------------------------
TEST(ImpressoraPosConversao, TagsColunasEPaginaDeCodigo) {
  using M = ModeloImpressora;
  const std::string code128Q = GS + "h" + B({50}) + GS + "w" + B({2}) + GS + "H" + B({0}) + GS + "k" + B({73});
  struct Caso {
    const char* nome;
    M modelo;
    int colunas;
    bool tags;
    std::string texto;
    std::string esperado;
  } casos[] = {
      {"tags desligadas saem como texto", M::EpsonEscPos, 48, false, "<n>a</n>", "<n>a</n>\n"},
      {"tag desconhecida sai como texto", M::EpsonEscPos, 48, true, "<x>a<", "<x>a<\n"},
      {"maiúsculas nas tags", M::EpsonEscPos, 48, true, "<N>a</N>", ESC + "E" + B({1}) + "a" + ESC + "E" + B({0}) + "\n"},
      {"tag repetida não repete o comando", M::EpsonEscPos, 48, true, "<n><n>a</n></n>",
       ESC + "E" + B({1}) + "a" + ESC + "E" + B({0}) + "\n"},
      {"modo deixado ligado é desligado no fim", M::EpsonEscPos, 48, true, "<n>a\nb",
       ESC + "E" + B({1}) + "a\nb\n" + ESC + "E" + B({0})},
      {"centro no meio da linha vale a partir da seguinte", M::EpsonEscPos, 48, true, "a<ce>b\nc</ce>",
       "ab\n" + ESC + "a" + B({1}) + "c\n" + ESC + "a" + B({0})},
      {"código de barras do comprovante", M::EpsonEscPos, 48, true,
       "</ce><code128>Q000000000123</code128>\n<ce>000000000123</ce>",
       code128Q + B({15}) + "{BQ000000000123" + ESC + "a" + B({1}) + "000000000123\n" + ESC + "a" + B({0})},
      {"chave no código de barras é dobrada", M::EpsonEscPos, 48, true, "<code128>a{b</code128>",
       code128Q + B({6}) + "{Ba{{b"},
      {"código de barras depois de texto vai para linha própria", M::EpsonEscPos, 48, true,
       "x<code128>1</code128>y", "x\n" + code128Q + B({3}) + "{B1" + "y\n"},
      {"qrcode", M::EpsonEscPos, 48, true, "<qrcode>abc</qrcode>",
       GS + "(k" + B({4, 0, 49, 65, 50, 0}) + GS + "(k" + B({3, 0, 49, 67, 4}) + GS + "(k" + B({3, 0, 49, 69, 49}) +
           GS + "(k" + B({6, 0, 49, 80, 48}) + "abc" + GS + "(k" + B({3, 0, 49, 81, 48})},
      {"expandido ocupa duas colunas", M::EpsonEscPos, 6, true, "<e>abcd</e>",
       GS + "!" + B({0x10}) + "abc\nd" + GS + "!" + B({0}) + "\n"},
      {"colunas contam caracteres, não bytes", M::EpsonEscPos, 3, true, "ção€", "\x87\xC6o\nEUR\n"},
      {"fora da página vira ?", M::EpsonEscPos, 48, true, "a\xe4\xb8\xad" "b", "a?b\n"},
      {"UTF-8 inválido vira ?", M::EpsonEscPos, 48, true, "a\xff" "b", "a?b\n"},
      {"controles não chegam à impressora; CRLF termina linha", M::EpsonEscPos, 48, true, "a\x1b@b\tc\r\nd\r\n",
       "a@b c\nd\n"},
      {"linha vazia fica; quebra final não cria linha", M::EpsonEscPos, 48, true, "a\n\nb\n", "a\n\nb\n"},
      {"texto puro centra com brancos e tira acentos", M::Texto, 10, true, "<ce>ação</ce>\n<n>b</n>", "   acao\nb\n"},
      {"texto puro: código de barras vira texto", M::Texto, 10, true, "<code128>123</code128>\nx", "123\nx\n"},
      {"texto puro: expandido não muda as colunas", M::Texto, 3, true, "<e>abcd</e>", "abc\nd\n"},
      {"Star centraliza com ESC GS a", M::Star, 48, true, "<ce>a</ce>", ESC + GS + "a" + B({1}) + "a\n" + ESC + GS + "a" + B({0})},
      {"Daruma: negrito ESC E/F e centro ESC j", M::Daruma, 48, true, "<ce><n>a</n></ce>",
       ESC + "E" + ESC + "j" + B({1}) + "a" + ESC + "F\n" + ESC + "j" + B({0})},
      {"Daruma sem QR imprime o endereço", M::Daruma, 48, true, "<qrcode>http://x</qrcode>", "http://x\n"},
      {"Bematech expande com ESC W", M::Bematech, 48, true, "<e>a</e>", ESC + "W" + B({1}) + "a" + ESC + "W" + B({0}) + "\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ConfiguracaoImpressora cfg;
    cfg.modelo = c.modelo;
    cfg.colunasFonteNormal = c.colunas;
    cfg.traduzirTags = c.tags;
    EXPECT_EQ(TImpressoraPos(cfg).Converter(c.texto), c.esperado);
  }
}

TEST(ImpressoraPosConversao, ColunasDoModeloQuandoNaoConfiguradas) {
  ConfiguracaoImpressora cfg;
  cfg.modelo = ModeloImpressora::EpsonEscPos;
  TImpressoraPos imp(cfg);
  EXPECT_EQ(imp.Colunas(), 48);
  EXPECT_EQ(imp.ColunasExpandido(), 24);
  EXPECT_EQ(imp.Converter(std::string(49, 'x')), std::string(48, 'x') + "\nx\n");
  imp.Config().colunasFonteNormal = 42;
  EXPECT_EQ(imp.Colunas(), 42);
}

TEST(ImpressoraPosComandos, CorteLogoEInicializacao) {
  using M = ModeloImpressora;
  struct Caso {
    const char* nome;
    M modelo;
    bool corta;
    int linhas;
    bool parcial;
    std::string esperado;
  } cortes[] = {
      {"epson total", M::EpsonEscPos, true, 4, false, ESC + "d" + B({4}) + GS + "V" + B({0})},
      {"epson parcial", M::EpsonEscPos, true, 0, true, GS + "V" + B({1})},
      {"sem corte só avança", M::EpsonEscPos, false, 2, false, ESC + "d" + B({2})},
      {"bematech avança com quebras", M::Bematech, true, 2, false, "\n\n" + ESC + "w"},
      {"star", M::Star, true, 1, true, ESC + "a" + B({1}) + ESC + "d" + B({1})},
      {"texto puro não corta", M::Texto, true, 3, false, "\n\n\n"},
  };
  for (const auto& c : cortes) {
    SCOPED_TRACE(c.nome);
    ConfiguracaoImpressora cfg;
    cfg.modelo = c.modelo;
    cfg.cortaPapel = c.corta;
    cfg.linhasEntreCupons = c.linhas;
    EXPECT_EQ(TImpressoraPos(cfg).ComandoCorte(c.parcial), c.esperado);
  }

  struct CasoLogo {
    const char* nome;
    M modelo;
    bool imprimir;
    int k1, k2;
    std::string esperado;
  } logos[] = {
      {"epson pelas chaves", M::EpsonEscPos, true, 32, 32, GS + "(L" + B({6, 0, 48, 69, 32, 32, 1, 1})},
      {"personalizado com as chaves 1 e 0", M::Personalizado, true, 1, 0, "\x1cp" + B({1, 0})},
      {"star", M::Star, true, 1, 0, ESC + "\x1cp" + B({1, 0})},
      {"desligado", M::EpsonEscPos, false, 32, 32, ""},
      {"daruma não tem", M::Daruma, true, 1, 0, ""},
      {"texto puro não tem", M::Texto, true, 1, 0, ""},
  };
  for (const auto& c : logos) {
    SCOPED_TRACE(c.nome);
    ConfiguracaoImpressora cfg;
    cfg.modelo = c.modelo;
    cfg.imprimirLogo = c.imprimir;
    cfg.logoKeyCode1 = c.k1;
    cfg.logoKeyCode2 = c.k2;
    EXPECT_EQ(TImpressoraPos(cfg).ComandoLogo(), c.esperado);
  }

  ConfiguracaoImpressora cfg;
  cfg.modelo = M::EpsonEscPos;
  cfg.espacoEntreLinhas = 30;
  EXPECT_EQ(TImpressoraPos(cfg).ComandoInicializar(), ESC + "@" + ESC + "t" + B({2}) + ESC + "3" + B({30}));
  cfg.modelo = M::Texto;
  EXPECT_EQ(TImpressoraPos(cfg).ComandoInicializar(), "");
  // The external model takes the commands it is given.
  cfg.modelo = M::Externo;
  TImpressoraPos externo(cfg);
  PerfilModelo p = externo.Perfil();
  p.negritoLiga = "[B]";
  p.negritoDesliga = "[/B]";
  externo.DefinirPerfil(p);
  EXPECT_EQ(externo.Converter("<n>a</n>"), "[B]a[/B]\n");
}

// ---------------------------------------------------------------------------------------------
TEST(ImpressoraPosStatus, RespostasDleEot) {
  using S = StatusImpressora;
  struct Caso {
    const char* nome;
    std::map<int, unsigned char> respostas;
    std::vector<S> esperado;
  } casos[] = {
      {"tudo certo", {{1, 0x12}, {2, 0x12}, {4, 0x12}}, {}},
      {"sem papel", {{1, 0x12}, {2, 0x32}, {4, 0x72}}, {S::stSemPapel}},
      {"tampa aberta", {{1, 0x12}, {2, 0x16}, {4, 0x12}}, {S::stTampaAberta}},
      {"fora de linha com gaveta aberta", {{1, 0x1E}, {2, 0x12}, {4, 0x12}}, {S::stGavetaAberta, S::stOffLine}},
      {"pouco papel", {{1, 0x12}, {2, 0x12}, {4, 0x1E}}, {S::stPoucoPapel}},
      {"erro", {{1, 0x12}, {2, 0x52}, {4, 0x12}}, {S::stErro}},
      {"sem resposta", {}, {S::stErroLeitura}},
      {"resposta que não é de status", {{1, 0xFF}, {2, 0x12}, {4, 0x12}}, {S::stErroLeitura}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto estado = std::make_shared<TransporteMemoria::Estado>();
    estado->respostasDleEot = c.respostas;
    TImpressoraPos imp(ConfigEpson(""));
    imp.DefinirTransporte(std::make_unique<TransporteMemoria>(estado));
    imp.Ativar();
    EXPECT_EQ(imp.LerStatus().Itens(), c.esperado);
  }

  // Over a real connection, with port control (a connection of its own).
  AmbienteImpressora amb;
  ImpressoraTcpFalsa rede({{1, 0x12}, {2, 0x32}, {4, 0x72}});
  ConfiguracaoImpressora cfg = ConfigEpson(rede.Porta());
  cfg.controlePorta = true;
  TImpressoraPos imp(cfg);
  imp.DefinirConfiguracaoTransportes(amb.cfg);
  imp.Ativar();
  ConjuntoStatus st = imp.LerStatus();
  EXPECT_TRUE(st.Contem(S::stSemPapel));
  EXPECT_STREQ(NomeStatus(st.Itens().at(0)), "stSemPapel");
  imp.Desativar();
  EXPECT_EQ(rede.Recebido(9), B({0x10, 4, 1, 0x10, 4, 2, 0x10, 4, 4}));

  // A port that cannot answer, and a model without a status query.
  TImpressoraPos arquivo(ConfigEpson("FILE:s.prn"));
  arquivo.DefinirConfiguracaoTransportes(amb.cfg);
  arquivo.Ativar();
  EXPECT_EQ(arquivo.LerStatus().Itens(), std::vector<S>{S::stApenasEscrita});
  ConfiguracaoImpressora daruma;
  daruma.modelo = ModeloImpressora::Daruma;
  TImpressoraPos semConsulta(daruma);
  auto estado = std::make_shared<TransporteMemoria::Estado>();
  semConsulta.DefinirTransporte(std::make_unique<TransporteMemoria>(estado));
  semConsulta.Ativar();
  EXPECT_TRUE(semConsulta.LerStatus().Vazio());
  EXPECT_TRUE(estado->escrito.empty());
}

TEST(ImpressoraPosLog, RegistraAtivacaoSemOConteudoImpresso) {
  AmbienteImpressora amb;
  ConfiguracaoImpressora cfg = ConfigEpson("FILE:log.prn");
  cfg.arquivoLog = (amb.pasta / "ZelvanoVorzo.log").string();
  {
    TImpressoraPos imp(cfg);
    imp.DefinirConfiguracaoTransportes(amb.cfg);
    imp.Ativar();
    imp.Imprimir("CLIENTE FULANO DE TAL");
  }  // the destructor deactivates
  const std::string log = teste::LerArquivoInteiro(cfg.arquivoLog);
  EXPECT_NE(log.find("TImpressoraPos Ativar FILE:log.prn modelo EscPosEpson\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("TImpressoraPos Desativar FILE:log.prn\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("FULANO"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorzo::plataforma
