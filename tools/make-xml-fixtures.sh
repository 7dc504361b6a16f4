#!/usr/bin/env bash
# Makes the small XML fixtures of tests/fixtures/xml (needs iconv and xmllint).
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/xml"
mkdir -p "$out"

# A document declared ISO-8859-1, its bytes really in that encoding.
printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<Root><Name>Fran\xc3\xa7ois \xc3\xa9t\xc3\xa9</Name><Sign>\xc2\xa7 \xc2\xb5</Sign></Root>\n' \
  | iconv -f UTF-8 -t ISO-8859-1 > "$out/latin1.xml"

# The same in windows-1252, with a euro sign (0x80 there).
printf '<?xml version="1.0" encoding="windows-1252"?>\n<Root><Name>\xe2\x82\xac 5 \xc3\xa9t\xc3\xa9</Name></Root>\n' \
  | iconv -f UTF-8 -t WINDOWS-1252 > "$out/cp1252.xml"

# A profile set as the configuration server sends it: indented, plain text values, names
# in other letter cases, a decimal comma, a profile without Splitter and Deleting values.
cat > "$out/server-profiles.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ConfigServer>
  <ProfilNum>
    <Information>
      <Version>3</Version>
      <Owner kind="basket">Scan &amp; Co</Owner>
    </Information>
    <ConfigNumList>
      <ConfigNum>
        <Information>
          <Name>Invoices</Name>
          <Label>Invoices (colour)</Label>
          <Description>Supplier invoices</Description>
          <Scanner>Scanner2</Scanner>
          <AutoGenerateCopyPdf> Oui </AutoGenerateCopyPdf>
          <AutoGenerateThumbnails>1</AutoGenerateThumbnails>
          <UserNamming>TRUE</UserNamming>
          <UserNammingMask><![CDATA[INV_<<bsk:autoinc(0000,inv)>>]]></UserNammingMask>
          <ProfilNumList>"Main list",Other</ProfilNumList>
        </Information>
        <Color><DefaultValue>Color</DefaultValue><ValueList>BlackWhite,Gray,Color</ValueList></Color>
        <Resolution><DefaultValue>Photo</DefaultValue><ValueList>Draft,Document,Photo</ValueList></Resolution>
        <Cleanning><DefaultValue>Light</DefaultValue><ValueList>None,Light</ValueList><Light>3</Light><Advanced>6</Advanced><Rapid>1</Rapid></Cleanning>
        <Deleting><DefaultValue>Auto</DefaultValue><ValueList>None,Auto</ValueList><Brightness>92,5</Brightness><Pixel>1.25</Pixel></Deleting>
        <Separator><Barcode type="DataMatrix">SEP</Barcode></Separator>
        <RectoVerso><DefaultValue>RectoVerso</DefaultValue><ValueList>RectoOnly,RectoVerso</ValueList></RectoVerso>
        <Source><DefaultValue>Flate</DefaultValue><ValueList>Feeder,Flate</ValueList></Source>
        <Pages><DefaultValue>MultiPage</DefaultValue><ValueList>MonoFace,MultiPage</ValueList></Pages>
        <Ultrason><DefaultValue>High</DefaultValue><ValueList>None,High</ValueList></Ultrason>
        <Splitter><DefaultValue>PJSEP</DefaultValue><ValueList>None,PJSEP</ValueList></Splitter>
        <Format><DefaultValue>Tiff</DefaultValue><ValueList>Pdf,Tiff</ValueList><JpegCompression>70</JpegCompression></Format>
      </ConfigNum>
      <configNum>
        <information><name>Letters</name><scanner>Scanner1</scanner><usernamming>no</usernamming></information>
        <COLOR><defaultvalue>gray</defaultvalue></COLOR>
        <Deleting><Brightness>bright</Brightness><Pixel/></Deleting>
        <Format><JpegCompression>high</JpegCompression><ValueList/></Format>
      </configNum>
    </ConfigNumList>
  </ProfilNum>
</ConfigServer>
XML

# What a new profile holds after the Information defaults, in canonical form.
cat > "$out/fresh-profile.xml" <<'XML'
<ConfigNum><Information><Name></Name><Scanner>Scanner1</Scanner><AutoGenerateCopyPdf>false</AutoGenerateCopyPdf><AutoGenerateThumbnails>false</AutoGenerateThumbnails><UserNamming>true</UserNamming><UserNammingMask>Document_&lt;&lt;bsk:datetime(YYYYMMDD-HHNNSS)&gt;&gt;</UserNammingMask><ProfilNumList></ProfilNumList><Description></Description><Label></Label></Information><Color></Color><Resolution></Resolution><Cleanning></Cleanning><Deleting></Deleting><Separator></Separator><RectoVerso></RectoVerso><Source></Source><Pages></Pages><Ultrason></Ultrason><Splitter></Splitter><Format></Format></ConfigNum>
XML

xmllint --noout "$out"/*.xml
echo "fixtures written to $out"
