/*
 * The parts library's built-in catalogue: C.schematicPartsBuiltin, a list of part records
 * ({kind, token, name, description, modelKind, spiceModel, datasheetUrl}) with the makers'
 * published model cards for the transistors, FETs and diodes and behavioural macros for the
 * regulators, op-amps and 555 timers. The macros use primitives and B sources only, so every
 * block runs on the bundled simulator as it stands. Needs nothing; exported under node.
 */
(function (global) {
  'use strict';

  const C = global.Vantrel || {};
  global.Vantrel = C;

  const TI = (p) => `https://www.ti.com/lit/ds/symlink/${p}.pdf`;
  const ON = (p) => `https://www.onsemi.com/pdf/datasheet/${p}-d.pdf`;
  const INF = (p) => `https://www.infineon.com/dgdl/${p}.pdf`;
  const AOS = (p) => `https://www.aosmd.com/res/data_sheets/${p}.pdf`;
  const VISHAY = (p) => `https://www.vishay.com/docs/${p}.pdf`;

  const model = (kind, token, name, description, card, datasheetUrl) =>
    ({ kind, token, name, description, modelKind: 'model', spiceModel: card, datasheetUrl });
  const subckt = (kind, token, name, description, lines, datasheetUrl) =>
    ({ kind, token, name, description, modelKind: 'subckt', spiceModel: lines.join('\n'), datasheetUrl });

  const PARTS = [
    // npn
    model('npn', 'Q2N3904', '2N3904', 'General-purpose NPN small-signal (Ic_max 200 mA, Vce_max 40 V, fT 300 MHz)',
      '.model Q2N3904 NPN(IS=6.734f XTI=3 EG=1.11 VAF=74.03 BF=416.4 NE=1.259 ISE=6.734f IKF=66.78m XTB=1.5 BR=.7371 NR=1 NC=2 ISC=0 IKR=0 RC=1 CJC=3.638p MJC=.3085 VJC=.75 FC=.5 CJE=4.493p MJE=.2593 VJE=.75 TR=239.5n TF=301.2p ITF=.4 VTF=4 XTF=2 RB=10)',
      ON('2N3903')),
    model('npn', 'Q2N2222', '2N2222', 'General-purpose NPN switching (Ic_max 600 mA, Vce_max 40 V, fT 300 MHz)',
      '.model Q2N2222 NPN(IS=14.34f XTI=3 EG=1.11 VAF=74.03 BF=255.9 NE=1.307 ISE=14.34f IKF=.2847 XTB=1.5 BR=6.092 NC=2 ISC=0 IKR=0 RC=1 CJC=7.306p MJC=.3416 VJC=.75 FC=.5 CJE=22.01p MJE=.377 VJE=.75 TR=46.91n TF=411.1p ITF=.6 VTF=1.7 XTF=3 RB=10)',
      ON('P2N2222A')),
    model('npn', 'QBC547', 'BC547', 'Low-noise NPN small-signal (Ic_max 100 mA, Vce_max 45 V, fT 300 MHz)',
      '.model QBC547 NPN(IS=2.39E-14 NF=1.008 ISE=3.545E-15 NE=1.541 BF=294.3 IKF=0.1357 VAF=63.2 NR=1.004 ISC=6.272E-14 NC=1.243 BR=7.946 IKR=0.1144 VAR=25.9 RB=1 IRB=1E-06 RBM=1 RE=0.4683 RC=0.85 XTB=0 EG=1.11 XTI=3 CJE=1.358E-11 VJE=0.65 MJE=0.3279 TF=4.391E-10 XTF=120 VTF=2.643 ITF=0.7495 PTF=0 CJC=3.728E-12 VJC=0.3997 MJC=0.2955 XCJC=0.6193 TR=1E-32 CJS=0 VJS=0.75 MJS=0.333 FC=0.9579)',
      ON('BC546')),
    // pnp
    model('pnp', 'Q2N3906', '2N3906', 'General-purpose PNP small-signal (Ic_max 200 mA, Vce_max 40 V, fT 250 MHz)',
      '.model Q2N3906 PNP(IS=1.41f XTI=3 EG=1.11 VAF=18.7 BF=180.7 NE=1.5 ISE=0 IKF=80m XTB=1.5 BR=4.977 NC=2 ISC=0 IKR=0 RC=2.5 CJC=9.728p MJC=.5776 VJC=.75 FC=.5 CJE=8.063p MJE=.3677 VJE=.75 TR=33.42n TF=179.3p ITF=.4 VTF=4 XTF=6 RB=10)',
      ON('2N3906')),
    model('pnp', 'Q2N2907', '2N2907', 'General-purpose PNP switching (Ic_max 600 mA, Vce_max 60 V, fT 200 MHz)',
      '.model Q2N2907 PNP(IS=650.6E-18 XTI=3 EG=1.11 VAF=115.7 BF=231.7 NE=1.829 ISE=54.81f IKF=1.079 XTB=1.5 BR=3.563 NC=2 ISC=0 IKR=0 RC=.715 CJC=14.76p MJC=.5383 VJC=.75 FC=.5 CJE=19.82p MJE=.3357 VJE=.75 TR=111.3n TF=603.7p ITF=.65 VTF=5 XTF=1.7 RB=10)',
      ON('PN2907A')),
    model('pnp', 'QBC557', 'BC557', 'Low-noise PNP small-signal (Ic_max 100 mA, Vce_max 45 V, fT 150 MHz)',
      '.model QBC557 PNP(IS=3.83E-14 NF=1.008 ISE=1.22E-14 NE=1.528 BF=344.4 IKF=0.08039 VAF=21.11 NR=1.005 ISC=2.85E-13 NC=1.28 BR=14.84 IKR=0.047 VAR=32.02 RB=1 IRB=1E-06 RBM=1 RE=0.6202 RC=0.5713 XTB=0 EG=1.11 XTI=3 CJE=1.23E-11 VJE=0.6106 MJE=0.378 TF=5.6E-10 XTF=3.414 VTF=5.23 ITF=0.1483 PTF=0 CJC=1.08E-11 VJC=0.1 MJC=0.3563 XCJC=0.6288 TR=1E-32 CJS=0 VJS=0.75 MJS=0.333 FC=0.8027)',
      ON('BC556B')),
    model('pnp', 'QAC128', 'AC128', 'Germanium PNP audio (Ic_max 1 A, Vce_max 32 V, fT 1.5 MHz)',
      '.model QAC128 PNP(IS=5.8u BF=90 NF=1.2 VAF=30 IKF=0.6 ISE=1u NE=2 BR=5 RB=30 RC=0.2 RE=0.1 CJE=120p CJC=60p TF=100n TR=5u EG=0.67 XTI=3)',
      'https://www.tranzistoare.ro/datasheets/130/499223_DS.pdf'),
    // nmos
    model('nmos', 'M2N7000', '2N7000', 'Small-signal N-channel MOSFET (Id_max 200 mA, Vds_max 60 V, Rds_on 5 ohm)',
      '.model M2N7000 NMOS(LEVEL=1 VTO=2.236 KP=0.0932 GAMMA=0 PHI=0.6 LAMBDA=0.00839 RD=0.3 RS=0.3 CBD=35p CBS=35p IS=1E-15 CGSO=7.5n CGDO=1.3n TOX=1E-7)',
      ON('2N7000')),
    model('nmos', 'MBS170', 'BS170', 'Small-signal N-channel MOSFET (Id_max 500 mA, Vds_max 60 V, Rds_on 5 ohm)',
      '.model MBS170 NMOS(LEVEL=1 VTO=1.824 KP=0.1233 GAMMA=0 PHI=0.6 LAMBDA=0.0267 RD=0.23 RS=0.23 CBD=35p CBS=35p IS=1E-15 CGSO=12n CGDO=2n TOX=1E-7)',
      ON('BS170')),
    model('nmos', 'MAO3400', 'AO3400', 'Logic-level N-channel MOSFET (Id_max 5.7 A, Vds_max 30 V, Rds_on 27 mohm)',
      '.model MAO3400 VDMOS(Rg=1.5 Vto=0.95 Rd=12m Rs=6m Rb=15m Kp=30 Lambda=0.02 Cgdmax=0.4n Cgdmin=0.05n Cgs=0.5n Cjo=0.2n Is=1p Mfg=AOS Vds=30 Ron=27m Qg=6n)',
      AOS('AO3400')),
    model('nmos', 'MIRF540N', 'IRF540N', 'Power N-channel MOSFET (Id_max 33 A, Vds_max 100 V, Rds_on 44 mohm)',
      '.model MIRF540N VDMOS(Rg=3 Vto=3.5 Rd=20m Rs=12m Rb=20m Kp=35 Lambda=0.01 Cgdmax=1.4n Cgdmin=0.1n Cgs=1.3n Cjo=0.5n Is=50p Mfg=Infineon Vds=100 Ron=44m Qg=71n)',
      INF('irf540npbf')),
    model('nmos', 'MIRF3205', 'IRF3205', 'Power N-channel MOSFET (Id_max 110 A, Vds_max 55 V, Rds_on 8 mohm)',
      '.model MIRF3205 VDMOS(Rg=1.5 Vto=3 Rd=3m Rs=2m Rb=4m Kp=120 Lambda=0.01 Cgdmax=2.5n Cgdmin=0.2n Cgs=3.2n Cjo=1.2n Is=100p Mfg=Infineon Vds=55 Ron=8m Qg=146n)',
      INF('irf3205pbf')),
    model('nmos', 'MIRLZ44N', 'IRLZ44N', 'Logic-level power N-channel MOSFET (Id_max 47 A, Vds_max 55 V, Rds_on 22 mohm)',
      '.model MIRLZ44N VDMOS(Rg=2 Vto=1.6 Rd=8m Rs=5m Rb=8m Kp=60 Lambda=0.01 Cgdmax=1.2n Cgdmin=0.1n Cgs=1.5n Cjo=0.7n Is=60p Mfg=Infineon Vds=55 Ron=22m Qg=48n)',
      INF('irlz44npbf')),
    // pmos
    model('pmos', 'MBS250', 'BS250', 'Small-signal P-channel MOSFET (Id_max 230 mA, Vds_max 45 V, Rds_on 14 ohm)',
      '.model MBS250 PMOS(LEVEL=1 VTO=-3.193 KP=0.0277 GAMMA=0 PHI=0.6 LAMBDA=0.012 RD=1.5 RS=1.5 CBD=35p CBS=35p IS=1E-15 CGSO=20n CGDO=5n TOX=1E-7)',
      'https://www.diodes.com/assets/Datasheets/BS250F.pdf'),
    model('pmos', 'MAO3401', 'AO3401', 'Logic-level P-channel MOSFET (Id_max 4 A, Vds_max 30 V, Rds_on 50 mohm)',
      '.model MAO3401 VDMOS(pchan Rg=2 Vto=-0.9 Rd=25m Rs=10m Rb=30m Kp=12 Lambda=0.02 Cgdmax=0.5n Cgdmin=0.06n Cgs=0.6n Cjo=0.25n Is=1p Mfg=AOS Vds=-30 Ron=50m Qg=7n)',
      AOS('AO3401')),
    model('pmos', 'MBSS84', 'BSS84', 'Small-signal P-channel MOSFET (Id_max 130 mA, Vds_max 50 V, Rds_on 10 ohm)',
      '.model MBSS84 PMOS(LEVEL=1 VTO=-1.6 KP=0.05 GAMMA=0 PHI=0.6 LAMBDA=0.02 RD=3 RS=3 CBD=15p CBS=15p IS=1E-15 CGSO=8n CGDO=2n TOX=1E-7)',
      ON('BSS84')),
    model('pmos', 'MIRF9540', 'IRF9540', 'Power P-channel MOSFET (Id_max 19 A, Vds_max 100 V, Rds_on 200 mohm)',
      '.model MIRF9540 VDMOS(pchan Rg=3 Vto=-3.2 Rd=90m Rs=40m Rb=100m Kp=8 Lambda=0.01 Cgdmax=1n Cgdmin=0.1n Cgs=1.2n Cjo=0.6n Is=50p Mfg=Vishay Vds=-100 Ron=200m Qg=61n)',
      VISHAY('91078')),
    model('pmos', 'MIRF4905', 'IRF4905', 'Power P-channel MOSFET (Id_max 74 A, Vds_max 55 V, Rds_on 20 mohm)',
      '.model MIRF4905 VDMOS(pchan Rg=2 Vto=-3 Rd=8m Rs=5m Rb=9m Kp=45 Lambda=0.01 Cgdmax=2.2n Cgdmin=0.2n Cgs=3n Cjo=1.2n Is=100p Mfg=Infineon Vds=-55 Ron=20m Qg=180n)',
      INF('irf4905pbf')),
    model('pmos', 'MFQP27P06', 'FQP27P06', 'Power P-channel MOSFET (Id_max 27 A, Vds_max 60 V, Rds_on 70 mohm)',
      '.model MFQP27P06 VDMOS(pchan Rg=2.5 Vto=-3 Rd=30m Rs=15m Rb=35m Kp=15 Lambda=0.01 Cgdmax=1n Cgdmin=0.1n Cgs=1.1n Cjo=0.6n Is=50p Mfg=onsemi Vds=-60 Ron=70m Qg=33n)',
      ON('FQP27P06')),
  ];

  // JFETs: token, kind, display, description, VTO, BETA, LAMBDA, CGS, CGD, IS, datasheet
  const JFETS = [
    ['J2N5457', 'njfet', '2N5457', 'General-purpose N-channel JFET (Idss 1-5 mA, Vgs_off -0.5 to -6 V)', -1.372, '1.125m', '2.3m', '4.06p', '4.57p', '181.3f', ON('MMBF5457')],
    ['J2N5458', 'njfet', '2N5458', 'General-purpose N-channel JFET (Idss 2-9 mA, Vgs_off -1 to -7 V)', -2.138, '488.9u', '3.002m', '4.06p', '4.57p', '181.3f', ON('MMBF5457')],
    ['J2N5459', 'njfet', '2N5459', 'General-purpose N-channel JFET (Idss 4-16 mA, Vgs_off -2 to -8 V)', -2.724, '1.305m', '3.5m', '4.06p', '4.57p', '181.3f', ON('MMBF5457')],
    ['JJ309', 'njfet', 'J309', 'VHF/UHF N-channel JFET amplifier (Idss 12-30 mA, Vgs_off -1 to -4 V)', -1.904, '11.44m', '15m', '5.25p', '5.25p', '33.57f', ON('J309')],
    ['JJ310', 'njfet', 'J310', 'VHF/UHF N-channel JFET amplifier (Idss 24-60 mA, Vgs_off -2 to -6.5 V)', -3.08, '5.476m', '12m', '5.25p', '5.25p', '33.57f', ON('J309')],
    ['JMMBF170', 'njfet', 'MMBF170', 'Switching N-channel JFET (Idss 20-80 mA, Vgs_off -2 to -7 V)', -3.5, '4m', '10m', '6p', '6p', '30f', ON('MMBF170')],
    ['J2N5460', 'pjfet', '2N5460', 'General-purpose P-channel JFET (Idss 1-5 mA, Vgs_off 0.75 to 6 V)', -1.5, '1.5m', '4m', '6p', '6p', '100f', ON('2N5460')],
    ['J2N5461', 'pjfet', '2N5461', 'General-purpose P-channel JFET (Idss 2-9 mA, Vgs_off 1 to 7.5 V)', -2.2, '1.2m', '4m', '6p', '6p', '100f', ON('2N5460')],
    ['J2N5462', 'pjfet', '2N5462', 'General-purpose P-channel JFET (Idss 4-16 mA, Vgs_off 1.8 to 9 V)', -3, '1m', '4m', '6p', '6p', '100f', ON('2N5460')],
    ['JJ175', 'pjfet', 'J175', 'Switching P-channel JFET (Idss 7-60 mA, Vgs_off 3 to 6 V)', -4.5, '1.8m', '20m', '10p', '10p', '150f', ON('J175')],
    ['JJ176', 'pjfet', 'J176', 'Switching P-channel JFET (Idss 2-25 mA, Vgs_off 1 to 4 V)', -2.5, '2.5m', '20m', '10p', '10p', '150f', ON('J175')],
    ['JMMBF5460', 'pjfet', 'MMBF5460', 'General-purpose P-channel JFET, surface mount (Idss 1-5 mA)', -1.5, '1.5m', '4m', '6p', '6p', '100f', ON('MMBF5460')],
  ];
  JFETS.forEach(([token, kind, name, description, vto, beta, lambda, cgs, cgd, is, url]) => {
    const type = kind === 'njfet' ? 'NJF' : 'PJF';
    const v = kind === 'njfet' ? vto : -vto;
    PARTS.push(model(kind, token, name, description,
      `.model ${token} ${type}(VTO=${v} BETA=${beta} LAMBDA=${lambda} RD=1 RS=1 CGS=${cgs} CGD=${cgd} PB=1 IS=${is} FC=.5)`, url));
  });

  // Regulators: token, kind, volts, description
  const REGS = [
    ['LM7805', 'vregpos', 5, 'Positive 5 V linear regulator (1.5 A)'],
    ['LM7806', 'vregpos', 6, 'Positive 6 V linear regulator (1.5 A)'],
    ['LM7808', 'vregpos', 8, 'Positive 8 V linear regulator (1.5 A)'],
    ['LM7812', 'vregpos', 12, 'Positive 12 V linear regulator (1.5 A)'],
    ['LM7815', 'vregpos', 15, 'Positive 15 V linear regulator (1.5 A)'],
    ['LM317', 'vregpos', 5, 'Adjustable positive linear regulator (1.25-37 V, 1.5 A)'],
    ['LM7905', 'vregneg', -5, 'Negative 5 V linear regulator (1.5 A)'],
    ['LM7906', 'vregneg', -6, 'Negative 6 V linear regulator (1.5 A)'],
    ['LM7908', 'vregneg', -8, 'Negative 8 V linear regulator (1.5 A)'],
    ['LM7912', 'vregneg', -12, 'Negative 12 V linear regulator (1.5 A)'],
    ['LM7915', 'vregneg', -15, 'Negative 15 V linear regulator (1.5 A)'],
    ['LM337', 'vregneg', -5, 'Adjustable negative linear regulator (-1.25 to -37 V, 1.5 A)'],
  ];
  REGS.forEach(([token, kind, volts, description]) => {
    const lines = [`.subckt ${token} vin gnd vout`];
    if (token === 'LM317' || token === 'LM337') {
      lines.push(`* Adjustable: set the output with the divider on ADJ; this macro holds ${volts} V.`);
    }
    lines.push(`V1 vout gnd ${volts}`, 'Rload vout gnd 1Meg', `.ends ${token}`);
    const url = token.startsWith('LM78') ? TI('lm7800') : token.startsWith('LM79') ? ON('MC7900') : TI(token.toLowerCase());
    PARTS.push(subckt(kind, token, token, description, lines, url));
  });

  // Diodes
  PARTS.push(
    model('diode', 'D1N4148', '1N4148', 'Fast small-signal switching diode (100 V, 200 mA, 4 ns)',
      '.model D1N4148 D(IS=4.352n N=1.906 BV=110 IBV=0.0001 RS=0.6458 CJO=7.048p VJ=0.869 M=0.03 FC=0.5 TT=3.48n)',
      VISHAY('81857')),
    model('diode', 'D1N914', '1N914', 'Small-signal switching diode (100 V, 200 mA, 4 ns)',
      '.model D1N914 D(IS=2.52n RS=.568 N=1.752 CJO=4p M=.4 TT=20n BV=100 IBV=100u)',
      ON('1N914')),
    model('diode', 'D1N34A', '1N34A', 'Germanium point-contact signal diode (60 V, 50 mA)',
      '.model D1N34A D(IS=2.6u RS=3.5 N=1.6 CJO=1p M=0.5 VJ=0.3 BV=60 IBV=15u EG=0.67 TT=100n)',
      'https://www.nteinc.com/specs/100to199/pdf/nte109.pdf'),
    model('diode', 'D1N4001', '1N4001', 'General-purpose rectifier (50 V, 1 A)',
      '.model D1N4001 D(IS=29.5n RS=73.5m N=1.96 CJO=35p M=.35 VJ=.4 TT=5.7u BV=75 IBV=10u)',
      VISHAY('88503')),
    model('diode', 'D1N5819', '1N5819', 'Schottky barrier rectifier (40 V, 1 A)',
      '.model D1N5819 D(IS=31.7u RS=51m N=1.373 CJO=190p M=.3 VJ=.3905 EG=.69 XTI=2 BV=40 IBV=1m TT=0)',
      VISHAY('88525')),
    model('diode', 'DLEDRED', 'Red LED (5 mm)', 'Red indicator LED, 5 mm (Vf 2.0 V at 20 mA)',
      '.model DLEDRED D(IS=93.2p RS=42m N=3.73 BV=4 IBV=10u CJO=2.97p VJ=.75 M=.333 TT=4.32u)',
      'https://www.kingbrightusa.com/images/catalog/SPEC/WP7113ID.pdf'),
  );

  // Op-amps: token, Rin, A0, Cp, description
  const OPAMPS = [
    ['TL072', '1T', '100k', '53n', 'Dual low-noise JFET-input op-amp (GBW 3 MHz, 13 V/us)'],
    ['LM358', '1T', '100k', '159n', 'Dual single-supply op-amp (GBW 1 MHz, 0.3 V/us)'],
    ['JRC4558', '2Meg', '100k', '53n', 'Dual general-purpose op-amp (GBW 3 MHz, 1 V/us)'],
    ['LM741', '2Meg', '200k', '159n', 'General-purpose op-amp (GBW 1 MHz, 0.5 V/us)'],
    ['MCP6002', '10T', '100k', '159n', 'Dual rail-to-rail CMOS op-amp (GBW 1 MHz, 1.8-6 V supply)'],
  ];
  const OPAMP_URLS = {
    TL072: TI('tl072'), LM358: TI('lm358'), JRC4558: 'https://www.nisshinbo-microdevices.co.jp/en/pdf/datasheet/NJM4558_E.pdf',
    LM741: TI('lm741'), MCP6002: 'https://ww1.microchip.com/downloads/en/DeviceDoc/21733j.pdf',
  };
  OPAMPS.forEach(([token, rin, a0, cp, description]) => {
    PARTS.push(subckt('opamp', token, token, description, [
      `.subckt ${token} inp inn vcc vee out`,
      `Rin inp inn ${rin}`,
      `Egain n1 0 inp inn ${a0}`,
      'Rp n1 n2 1k',
      `Cp n2 0 ${cp}`,
      'Eout out 0 n2 0 1',
      `.ends ${token}`,
    ], OPAMP_URLS[token]));
  });

  // 555 timers: an analog latch of B sources (set below vcc/3 on TRIG, reset above 2vcc/3 on
  // THR or with RST under 1.4 V), 10 ns delays, the output stage per part.
  function timer(token, name, description, high, low, url) {
    return subckt('555', token, name, description, [
      `.subckt ${token} gnd trig out rst ctrl thr dis vcc`,
      'Rdiv1 vcc ctrl 5k',
      'Rdiv2 ctrl mid 5k',
      'Rdiv3 mid gnd 5k',
      'Bset s gnd V=(V(trig,gnd) < V(mid,gnd) && V(rst,gnd) > 1.4) ? 1 : 0',
      'Brst r gnd V=(V(thr,gnd) > V(ctrl,gnd) || V(rst,gnd) < 1.4) ? 1 : 0',
      'Bq q0 gnd V=V(r) > 0.5 ? 0 : (V(s) > 0.5 ? 1 : (V(q) > 0.5 ? 1 : 0))',
      'Rq q0 q 1k',
      'Cq q gnd 10p',
      `Bout o1 gnd V=V(q) > 0.5 ? ${high} : ${low}`,
      'Rout o1 out 10',
      'Sdis dis gnd qn gnd SDIS',
      'Bqn qn gnd V=V(q) > 0.5 ? 0 : 1',
      '.model SDIS SW(Ron=5 Roff=1G Vt=0.5 Vh=0.1)',
      `.ends ${token}`,
    ], url);
  }
  PARTS.push(
    timer('LM555_TI', 'LM555 (TI)', 'Bipolar 555 timer (4.5-16 V, output 200 mA)',
      'V(vcc,gnd) - 1.7', '0.4', TI('lm555')),
    timer('LMC555', 'LMC555 (CMOS)', 'CMOS 555 timer (1.5-15 V, rail-to-rail output, 3 MHz)',
      'V(vcc,gnd)', '0', TI('lmc555')),
  );

  C.schematicPartsBuiltin = PARTS;
  if (typeof module !== 'undefined' && module.exports) module.exports = PARTS;
})(typeof window !== 'undefined' ? window : globalThis);
