#!/usr/bin/env bash
# The layer check against a scratch tree with the project's folders: the tree passes as long as
# every unit stays in its layer, and fails, naming each one, once units climb in the ways a look at
# the #include lines misses (a relative path, a macro, __has_include, a .ipp, a header under tests/,
# sales core opening sales/fiscal, the fiscal layer opening a receipt, a receipt opening the NFC-e
# orchestration, an upward link, Qt linked below the receipts, Qt Widgets linked below the
# windows, the reading cycle's host linking the server or Qt); what a target left in the build
# tree before it was removed is not reported.
set -euo pipefail
check=${1:?usage: sonda.sh path/to/check-layers}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=$tmp/src
mkdir -p "$src"/{platform,framework,forecourt,sales/fiscal,sales/recibos,sales/emissao,server,janelas,tests/support,fuzz}

cat >"$src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(Sonda CXX)
file(GLOB _p CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.cpp)
add_library(platform STATIC ${_p})
file(GLOB _f CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/framework/*.cpp)
add_library(framework STATIC ${_f})
add_library(forecourt STATIC forecourt/Pista.cpp)
file(GLOB _s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sales/*.cpp ${CMAKE_SOURCE_DIR}/sales/fiscal/*.cpp)
add_library(sales STATIC ${_s})
file(GLOB _r CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sales/recibos/*.cpp)
add_library(recibos STATIC ${_r})
add_library(emissao STATIC sales/emissao/Emissao.cpp)
add_library(server STATIC server/Servico.cpp)
add_library(janelas STATIC janelas/Janela.cpp)
# Stand for the real Qt: only their names count.
add_library(Qt6::Gui INTERFACE IMPORTED)
add_library(Qt6::Widgets INTERFACE IMPORTED)
add_executable(ZelvanoVorzoPista server/mainPista.cpp)
foreach(_t platform framework forecourt sales recibos emissao server janelas ZelvanoVorzoPista)
  target_include_directories(${_t} PUBLIC ${CMAKE_SOURCE_DIR})
endforeach()
target_link_libraries(framework PUBLIC platform)
target_link_libraries(forecourt PUBLIC framework)
target_link_libraries(sales PUBLIC forecourt)
target_link_libraries(recibos PUBLIC sales PRIVATE Qt6::Gui)
target_link_libraries(emissao PUBLIC recibos)
target_link_libraries(server PUBLIC emissao)
target_link_libraries(janelas PUBLIC server Qt6::Widgets)
target_link_libraries(ZelvanoVorzoPista PRIVATE forecourt)
include(${CMAKE_SOURCE_DIR}/extra.cmake OPTIONAL)
EOF
echo 'inline int plataforma() { return 1; }' >"$src/platform/Base.hpp"
echo '#include "platform/Base.hpp"
int base() { return plataforma(); }' >"$src/platform/Base.cpp"
echo '#include "platform/Base.hpp"
int framework() { return plataforma(); }' >"$src/framework/Base.cpp"
echo 'inline int pista() { return 7; }' >"$src/forecourt/Pista.hpp"
echo '#include "forecourt/Pista.hpp"
#include "platform/Base.hpp"
int pistaCpp() { return pista() + plataforma(); }' >"$src/forecourt/Pista.cpp"
echo '#include "forecourt/Pista.hpp"
int main() { return pista(); }' >"$src/server/mainPista.cpp"
echo 'inline int venda() { return 2; }' >"$src/sales/Venda.hpp"
echo '#include "sales/Venda.hpp"
int vendaCpp() { return venda(); }' >"$src/sales/Venda.cpp"
echo '#include "sales/Venda.hpp"
inline int xml() { return venda(); }' >"$src/sales/fiscal/Xml.hpp"
echo '#include "sales/fiscal/Xml.hpp"
int xmlCpp() { return xml(); }' >"$src/sales/fiscal/Xml.cpp"
echo '#include "sales/fiscal/Xml.hpp"
inline int recibo() { return xml(); }' >"$src/sales/recibos/Recibo.hpp"
echo '#include "sales/recibos/Recibo.hpp"
int reciboCpp() { return recibo(); }' >"$src/sales/recibos/Recibo.cpp"
# The orchestration opens the receipts, and through them the fiscal layer.
echo '#include "sales/recibos/Recibo.hpp"
inline int emissao() { return recibo() + xml(); }' >"$src/sales/emissao/Emissao.hpp"
echo '#include "sales/emissao/Emissao.hpp"
int emissaoCpp() { return emissao(); }' >"$src/sales/emissao/Emissao.cpp"
echo '#include "sales/emissao/Emissao.hpp"
#include "platform/Base.hpp"
int servico() { return emissao() + plataforma(); }' >"$src/server/Servico.cpp"
echo 'inline int servicoHpp() { return 4; }' >"$src/server/Servico.hpp"
echo '#include "server/Servico.hpp"
int janela() { return servicoHpp(); }' >"$src/janelas/Janela.cpp"
echo 'inline int falso() { return 3; }' >"$src/tests/support/Falso.hpp"
echo 'inline int alvoFuzz() { return 6; }' >"$src/fuzz/Alvo.hpp"

construir() {
  cmake -S "$src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -G "Unix Makefiles" >"$tmp/cmake.log" 2>&1 &&
    cmake --build "$tmp/build" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log" >&2; exit 1; }
}

# A target that climbed and is then gone from the build (removed, or moved to another folder)
# leaves its folder and dependency files behind in the build tree: they are not read.
mkdir -p "$src/sales/antigo"
echo '#include "sales/recibos/Recibo.hpp"
int antigo() { return recibo(); }' >"$src/sales/antigo/Antigo.cpp"
echo 'add_library(antigo STATIC sales/antigo/Antigo.cpp)
target_include_directories(antigo PUBLIC ${CMAKE_SOURCE_DIR})' >"$src/extra.cmake"
construir
rm -r "$src/sales/antigo"
: >"$src/extra.cmake"
construir
if ! VORZO_SOURCE_DIR=$src "$check" "$tmp/build" >"$tmp/limpo.out" 2>"$tmp/limpo.log"; then
  echo "sonda: the check fails a tree that keeps its layers:" >&2
  cat "$tmp/limpo.log" >&2
  exit 1
fi
# A pass says so, in one line: a reader of tools/test's output sees that the check ran.
if [ "$(wc -l <"$tmp/limpo.out")" -ne 1 ] || ! grep -q '^tools/check-layers: ok ' "$tmp/limpo.out"; then
  echo "sonda: a passing check did not print its one line:" >&2
  cat "$tmp/limpo.out" >&2
  exit 1
fi

# Each of these climbs; none has an "#include <upper-layer/..." line the old text scan looked for.
echo '#include "../sales/Venda.hpp"
int relativo() { return venda(); }' >"$src/platform/Relativo.cpp"
echo '#define CABECALHO "sales/Venda.hpp"
#include CABECALHO
int macro() { return venda(); }' >"$src/platform/Macro.cpp"
echo '#define SERVIDOR <server/Servico.hpp>
#if __has_include(SERVIDOR)
#include SERVIDOR
#endif
int temCabecalho() { return 0; }' >"$src/platform/TemCabecalho.cpp"
echo '#include "sales/Venda.hpp"
inline int ipp() { return venda(); }' >"$src/platform/Detalhe.ipp"
echo '#include "platform/Detalhe.ipp"
int comIpp() { return ipp(); }' >"$src/platform/ComIpp.cpp"
echo '#include "tests/support/Falso.hpp"
int deTeste() { return falso(); }' >"$src/platform/DeTeste.cpp"
echo '#include "fuzz/Alvo.hpp"
int deFuzz() { return alvoFuzz(); }' >"$src/framework/DeFuzz.cpp"
echo '#include "sales/fiscal/Xml.hpp"
int vendaCpp() { return xml(); }' >"$src/sales/Venda.cpp"
echo '#include "sales/recibos/Recibo.hpp"
int envio() { return recibo(); }' >"$src/sales/fiscal/Envio.cpp"
echo '#include "sales/emissao/Emissao.hpp"
int impressao() { return emissao(); }' >"$src/sales/recibos/Impressao.cpp"
echo '#include "janelas/Janela.hpp"
int comJanela() { return janelaHpp(); }' >"$src/server/ComJanela.cpp"
echo 'inline int janelaHpp() { return 5; }' >"$src/janelas/Janela.hpp"
echo 'target_sources(server PRIVATE server/ComJanela.cpp)
target_link_libraries(platform PUBLIC server)
target_link_libraries(sales PRIVATE Qt6::Gui)
target_link_libraries(recibos PRIVATE Qt6::Widgets)
target_link_libraries(server PRIVATE Qt6::Widgets)
target_link_libraries(ZelvanoVorzoPista PRIVATE server Qt6::Gui)' >"$src/extra.cmake"
construir

if VORZO_SOURCE_DIR=$src "$check" "$tmp/build" >"$tmp/subida.out" 2>"$tmp/subida.log"; then
  echo "sonda: the check passes a tree whose units climb" >&2
  exit 1
fi
if grep -q 'ok' "$tmp/subida.out"; then
  echo "sonda: a failing check printed its pass line" >&2
  exit 1
fi
cat "$tmp/subida.log"
falhou=0
for esperado in \
    "platform/Relativo.cpp (platform) opens sales/Venda.hpp" \
    "platform/Macro.cpp (platform) opens sales/Venda.hpp" \
    "platform/TemCabecalho.cpp (platform) opens server/Servico.hpp" \
    "platform/ComIpp.cpp (platform) opens sales/Venda.hpp" \
    "platform/DeTeste.cpp (platform) opens tests/support/Falso.hpp, which no library may open" \
    "framework/DeFuzz.cpp (framework) opens fuzz/Alvo.hpp, which no library may open" \
    "sales/Venda.cpp (sales) opens sales/fiscal/Xml.hpp" \
    "sales/fiscal/Envio.cpp (sales/fiscal) opens sales/recibos/Recibo.hpp (sales/recibos), which is above it" \
    "sales/recibos/Impressao.cpp (sales/recibos) opens sales/emissao/Emissao.hpp (sales/emissao), which is above it" \
    "library platform links to server, which is above it" \
    "server/ComJanela.cpp (server) opens janelas/Janela.hpp (janelas), which is above it" \
    "library sales links to Qt6::Gui: only janelas, recibos link Qt" \
    "library recibos links to Qt6::Widgets: only janelas links Qt Widgets" \
    "library server links to Qt6::Widgets: only janelas, recibos link Qt" \
    "executable ZelvanoVorzoPista links to server, which is above forecourt" \
    "executable ZelvanoVorzoPista links to Qt6::Gui: it links no Qt"; do
  if ! grep -qF "$esperado" "$tmp/subida.log"; then
    echo "sonda: the check did not report: $esperado" >&2
    falhou=1
  fi
done
# Units that keep their layer are not reported.
if grep -E "server/Servico.cpp|sales/fiscal/Xml.cpp \(|sales/recibos/Recibo.cpp|sales/emissao/Emissao.cpp|framework/Base.cpp|library recibos links to Qt6::Gui|library emissao|janelas/Janela.cpp|library janelas|forecourt/Pista.cpp|ZelvanoVorzoPista links to forecourt" \
    "$tmp/subida.log" >&2; then
  echo "sonda: the check reports a unit that keeps its layer" >&2
  falhou=1
fi
exit $falhou
