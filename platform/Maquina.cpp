#include "platform/Maquina.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/Erro.hpp"

namespace vorzo::plataforma {
namespace fs = std::filesystem;

namespace {

std::string LerTudo(const fs::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps `raiz` as the root for absolute system paths ("/" gives the real ones).
fs::path Sob(const fs::path& raiz, std::string_view absoluto) {
  return raiz / fs::path(absoluto).relative_path();
}

bool Hexadecimal(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string FormatarIdentificadorMaquina(std::string_view conteudo) {
  std::string digitos;
  for (char c : conteudo) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (!Hexadecimal(c)) return {};
    digitos.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c);
  }
  if (digitos.size() != 32) return {};
  return digitos.substr(0, 8) + "-" + digitos.substr(8, 4) + "-" + digitos.substr(12, 4) + "-" +
         digitos.substr(16, 4) + "-" + digitos.substr(20, 12);
}

std::vector<AdaptadorRede> AdaptadoresDe(const ifaddrs* lista) {
  std::map<std::string, AdaptadorRede> porNome;
  for (const ifaddrs* a = lista; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name || a->ifa_addr->sa_family != AF_PACKET) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_hatype == ARPHRD_LOOPBACK) continue;
    AdaptadorRede& ad = porNome[a->ifa_name];
    ad.indice = static_cast<unsigned>(ll->sll_ifindex);
    ad.nome = a->ifa_name;
    size_t n = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
    ad.enderecoFisico.assign(ll->sll_addr, ll->sll_addr + n);
  }
  for (const ifaddrs* a = lista; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name || a->ifa_addr->sa_family != AF_INET) continue;
    std::string nome = a->ifa_name;
    auto it = porNome.find(nome);
    if (it == porNome.end()) it = porNome.find(nome.substr(0, nome.find(':')));
    if (it == porNome.end()) continue;
    char texto[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, texto, sizeof texto)) it->second.ipv4.emplace_back(texto);
  }
  std::vector<AdaptadorRede> resultado;
  for (auto& [nome, ad] : porNome) resultado.push_back(std::move(ad));
  std::stable_sort(resultado.begin(), resultado.end(),
                   [](const auto& x, const auto& y) { return x.indice < y.indice; });
  return resultado;
}

std::vector<std::string> InterfacesRotaPadrao(std::string_view rotas) {
  std::vector<std::string> interfaces;
  std::istringstream in{std::string(rotas)};
  std::string linha;
  std::getline(in, linha);  // column titles
  while (std::getline(in, linha)) {
    std::istringstream campos(linha);
    std::string iface, destino, gateway, flags;
    if (!(campos >> iface >> destino >> gateway >> flags)) continue;
    unsigned long f = 0;
    try {
      f = std::stoul(flags, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    constexpr unsigned long kRotaAtiva = 0x1;  // RTF_UP
    if (destino == "00000000" && (f & kRotaAtiva) &&
        std::find(interfaces.begin(), interfaces.end(), iface) == interfaces.end())
      interfaces.push_back(iface);
  }
  return interfaces;
}

MaquinaLinux::MaquinaLinux(fs::path raiz) : raiz_(std::move(raiz)) {}

std::string MaquinaLinux::IdentificadorMaquina() {
  for (const char* arquivo : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = FormatarIdentificadorMaquina(LerTudo(Sob(raiz_, arquivo)));
    if (!id.empty()) return id;
  }
  return {};
}

std::string MaquinaLinux::NomeComputador() {
  char nome[257] = {};
  if (::gethostname(nome, sizeof nome - 1) != 0)
    throw Erro(std::string("Não foi possível obter o nome do computador: ") + std::strerror(errno));
  return std::string(nome, ::strnlen(nome, 256));
}

std::vector<AdaptadorRede> MaquinaLinux::Adaptadores() {
  ifaddrs* lista = nullptr;
  if (::getifaddrs(&lista) != 0)
    throw Erro(std::string("Não foi possível ler os adaptadores de rede: ") + std::strerror(errno));
  std::vector<AdaptadorRede> resultado;
  try {
    resultado = AdaptadoresDe(lista);
  } catch (...) {
    ::freeifaddrs(lista);
    throw;
  }
  ::freeifaddrs(lista);
  return resultado;
}

bool MaquinaLinux::ConectadoInternet() {
  for (const std::string& iface : InterfacesRotaPadrao(LerTudo(Sob(raiz_, "/proc/net/route")))) {
    if (iface == "lo" || iface.find('/') != std::string::npos || iface == "." || iface == "..") continue;
    std::string flags = LerTudo(Sob(raiz_, "/sys/class/net") / iface / "flags");
    if (flags.empty()) return true;  // no sysfs (a container without it): the route is all we know
    unsigned long f = 0;
    try {
      f = std::stoul(flags, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if ((f & IFF_UP) && !(f & IFF_LOOPBACK)) return true;
  }
  return false;
}

bool MaquinaLinux::DepuradorPresente() {
  std::istringstream in(LerTudo(Sob(raiz_, "/proc/self/status")));
  std::string linha;
  while (std::getline(in, linha)) {
    if (linha.rfind("TracerPid:", 0) != 0) continue;
    std::istringstream valor(linha.substr(10));
    long pid = 0;
    valor >> pid;
    return pid != 0;
  }
  return false;
}

}  // namespace vorzo::plataforma
