#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Maquina.hpp"
#include "support/Suporte.hpp"

namespace vorzo::plataforma {
namespace {
namespace fs = std::filesystem;

TEST(MaquinaIdentificador, FormataOsTrintaEDoisDigitos) {
  struct Caso {
    const char* conteudo;
    const char* esperado;
  } casos[] = {
      {"0123456789abcdef0123456789ABCDEF\n", "01234567-89ab-cdef-0123-456789abcdef"},
      {"  d2a9c1e07f3b4c5d8e9fa0b1c2d3e4f5  \r\n", "d2a9c1e0-7f3b-4c5d-8e9f-a0b1c2d3e4f5"},
      {"", ""},
      {"uninitialized\n", ""},
      {"0123456789abcdef0123456789abcde\n", ""},    // 31 digits
      {"0123456789abcdef0123456789abcdef0\n", ""},  // 33 digits
      {"01234567-89ab-cdef-0123-456789abcdef", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(FormatarIdentificadorMaquina(c.conteudo), c.esperado) << c.conteudo;
}

TEST(MaquinaIdentificador, LeMachineIdComAlternativaDoDbus) {
  struct Caso {
    const char* etc;   // nullptr: absent
    const char* dbus;  // nullptr: absent
    const char* esperado;
  } casos[] = {
      {"00112233445566778899aabbccddeeff\n", "ffffffffffffffffffffffffffffffff\n", "00112233-4455-6677-8899-aabbccddeeff"},
      {nullptr, "ffeeddccbbaa99887766554433221100\n", "ffeeddcc-bbaa-9988-7766-554433221100"},
      {"\n", "ffeeddccbbaa99887766554433221100\n", "ffeeddcc-bbaa-9988-7766-554433221100"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : casos) {
    teste::PastaTemporaria raiz;
    if (c.etc) teste::GravarArquivo(raiz / "etc/machine-id", c.etc);
    if (c.dbus) teste::GravarArquivo(raiz / "var/lib/dbus/machine-id", c.dbus);
    EXPECT_EQ(MaquinaLinux(raiz.caminho()).IdentificadorMaquina(), c.esperado) << (c.etc ? c.etc : "(sem etc)");
  }
}

TEST(MaquinaDepurador, TracerPidDoStatus) {
  struct Caso {
    const char* status;
    bool esperado;
  } casos[] = {
      {"Name:\tZelvanoVorzo\nState:\tS (sleeping)\nTracerPid:\t0\nUid:\t0\n", false},
      {"Name:\tZelvanoVorzo\nTracerPid:\t4321\n", true},
      {"Name:\tZelvanoVorzo\n", false},
      {"", false},
  };
  for (const auto& c : casos) {
    teste::PastaTemporaria raiz;
    teste::GravarArquivo(raiz / "proc/self/status", c.status);
    EXPECT_EQ(MaquinaLinux(raiz.caminho()).DepuradorPresente(), c.esperado) << c.status;
  }
}

constexpr const char* kTitulosRota =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(MaquinaConectividade, RotaPadraoPorInterfaceAtiva) {
  const std::string rotaPadraoEth0 = std::string(kTitulosRota) +
                                     "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                     "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  const std::string soRedeLocal =
      std::string(kTitulosRota) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  const std::string rotaInativa =
      std::string(kTitulosRota) + "eth0\t00000000\t0100A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n";
  struct Caso {
    const char* descricao;
    std::string rotas;
    const char* flagsEth0;  // nullptr: no sysfs entry
    bool esperado;
  } casos[] = {
      {"padrao por interface ativa", rotaPadraoEth0, "0x1003\n", true},
      {"interface desligada", rotaPadraoEth0, "0x1002\n", false},
      {"sem sysfs, a rota basta", rotaPadraoEth0, nullptr, true},
      {"so a rede local", soRedeLocal, "0x1003\n", false},
      {"rota padrao inativa", rotaInativa, "0x1003\n", false},
      {"sem tabela de rotas", "", "0x1003\n", false},
  };
  for (const auto& c : casos) {
    teste::PastaTemporaria raiz;
    teste::GravarArquivo(raiz / "proc/net/route", c.rotas);
    if (c.flagsEth0) teste::GravarArquivo(raiz / "sys/class/net/eth0/flags", c.flagsEth0);
    EXPECT_EQ(MaquinaLinux(raiz.caminho()).ConectadoInternet(), c.esperado) << c.descricao;
  }
}

TEST(MaquinaConectividade, InterfacesComRotaPadrao) {
  const std::string rotas = std::string(kTitulosRota) +
                            "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                            "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                            "eth0\t00000000\t0200A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
                            "linha quebrada\n";
  EXPECT_EQ(InterfacesRotaPadrao(rotas), (std::vector<std::string>{"wlan0", "eth0"}));
}

// A getifaddrs list built by hand.
class ListaInterfaces {
 public:
  void Enlace(const char* nome, int indice, std::vector<unsigned char> mac, unsigned flags = IFF_UP,
              unsigned short tipo = ARPHRD_ETHER) {
    No& no = Novo(nome, flags);
    auto* ll = reinterpret_cast<sockaddr_ll*>(&no.endereco);
    ll->sll_family = AF_PACKET;
    ll->sll_ifindex = indice;
    ll->sll_hatype = tipo;
    ll->sll_halen = static_cast<unsigned char>(mac.size());
    std::memcpy(ll->sll_addr, mac.data(), mac.size());
  }
  void Ipv4(const char* nome, const char* ip, unsigned flags = IFF_UP) {
    No& no = Novo(nome, flags);
    auto* in = reinterpret_cast<sockaddr_in*>(&no.endereco);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &in->sin_addr);
  }
  void SemEndereco(const char* nome) {
    No& no = Novo(nome, IFF_UP);
    no.ifa.ifa_addr = nullptr;
  }
  const ifaddrs* Inicio() {
    for (size_t i = 0; i < nos_.size(); ++i) nos_[i].ifa.ifa_next = i + 1 < nos_.size() ? &nos_[i + 1].ifa : nullptr;
    return nos_.empty() ? nullptr : &nos_.front().ifa;
  }

 private:
  struct No {
    ifaddrs ifa{};
    sockaddr_storage endereco{};
    std::string nome;
  };
  No& Novo(const char* nome, unsigned flags) {
    No& no = nos_.emplace_back();
    no.nome = nome;
    no.ifa.ifa_name = no.nome.data();
    no.ifa.ifa_flags = flags;
    no.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&no.endereco);
    return no;
  }
  std::deque<No> nos_;  // stable addresses
};

TEST(MaquinaAdaptadores, OrdemPorIndiceSemLoopback) {
  ListaInterfaces lista;
  lista.Enlace("lo", 1, {0, 0, 0, 0, 0, 0}, IFF_UP | IFF_LOOPBACK, ARPHRD_LOOPBACK);
  lista.Enlace("docker0", 5, {0x02, 0x42, 0xac, 0x11, 0x00, 0x01});
  lista.Enlace("enp3s0", 2, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
  lista.Enlace("wg0", 7, {}, IFF_UP, 65534);
  lista.Enlace("wlp2s0", 3, {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}, 0);  // down still counts
  lista.SemEndereco("estranho0");
  lista.Ipv4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
  lista.Ipv4("docker0", "172.17.0.1");
  lista.Ipv4("enp3s0", "192.168.0.15");
  lista.Ipv4("enp3s0:1", "10.0.0.15");  // an address label belongs to its interface
  lista.Ipv4("tun9", "10.8.0.2");       // no link-level entry: not an adapter

  auto adaptadores = AdaptadoresDe(lista.Inicio());
  ASSERT_EQ(adaptadores.size(), 4u);
  struct Esperado {
    unsigned indice;
    const char* nome;
    std::vector<unsigned char> mac;
    std::vector<std::string> ipv4;
  } esperado[] = {
      {2, "enp3s0", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {"192.168.0.15", "10.0.0.15"}},
      {3, "wlp2s0", {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}, {}},
      {5, "docker0", {0x02, 0x42, 0xac, 0x11, 0x00, 0x01}, {"172.17.0.1"}},
      {7, "wg0", {}, {}},
  };
  for (size_t i = 0; i < adaptadores.size(); ++i) {
    EXPECT_EQ(adaptadores[i].indice, esperado[i].indice) << i;
    EXPECT_EQ(adaptadores[i].nome, esperado[i].nome) << i;
    EXPECT_EQ(adaptadores[i].enderecoFisico, esperado[i].mac) << i;
    EXPECT_EQ(adaptadores[i].ipv4, esperado[i].ipv4) << i;
  }
  EXPECT_TRUE(AdaptadoresDe(nullptr).empty());
}

TEST(MaquinaAdaptadores, DestaMaquinaSemLoopbackEmOrdem) {
  auto adaptadores = MaquinaLinux().Adaptadores();
  for (size_t i = 0; i < adaptadores.size(); ++i) {
    EXPECT_NE(adaptadores[i].nome, "lo");
    for (const auto& ip : adaptadores[i].ipv4) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
    if (i) {
      EXPECT_LT(adaptadores[i - 1].indice, adaptadores[i].indice);
    }
  }
}

}  // namespace
}  // namespace vorzo::plataforma
